// The built archive index service publishes a configured report from its tick and serves
// its issues to the administrator (shared/application/testing/report_program_checks.h).
#include <gtest/gtest.h>

#include "archiveindex/archive_store_app.h"
#include "shared/application/testing/report_program_checks.h"

namespace {

TEST(ArchiveIndexReports, TheTickPublishesAChartReportThatTheAdminVerbsServe) {
  CheckReportsPublishedByTheTick(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

}  // namespace
