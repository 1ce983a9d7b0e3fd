// The built mail server program: start, reconfiguration, single instance, clean stop,
// recovery after a kill and service control from its command line, each run as a child
// process in a program folder of its own.
#include <gtest/gtest.h>

#include "mailserver/app/mail_server_application.h"
#include "shared/app/application/testing/program_lifecycle_checks.h"

namespace {

TEST(MailServerProgram, StartsReconfiguresRefusesASecondInstanceAndStopsCleanly) {
  CheckStartReconfigureAndStop(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, NextStartAfterAKillTakesTheRecoveryPath) {
  CheckRecoveryAfterKill(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, InstallsStartsStopsAndRemovesItsServiceFromTheCommandLine) {
  CheckServiceControlFromCommandLine(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, FindsItsCodeTablesAndReadsAWindows1252Schema) {
  CheckCodeTablesAndWindows1252Schema(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

}  // namespace
