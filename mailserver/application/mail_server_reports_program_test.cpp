// The built mail server publishes a configured report from its tick and serves its issues
// to the administrator (shared/application/testing/report_program_checks.h).
#include <gtest/gtest.h>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/report_program_checks.h"

namespace {

TEST(MailServerReports, TheTickPublishesAChartReportThatTheAdminVerbsServe) {
  CheckReportsPublishedByTheTick(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

}  // namespace
