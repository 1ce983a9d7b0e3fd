// The built mail server program: start, reconfiguration, single instance, clean stop,
// recovery after a kill, service control from its command line, and crash reports with
// the restart that follows them, each run as a child process in a program folder of its
// own.
#include <gtest/gtest.h>

#include "mailserver/app/application/mail_server_app.h"
#include "shared/app/application/testing/admin_command_checks.h"
#include "shared/app/application/testing/program_crash_checks.h"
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

TEST(MailServerProgram, CrashActionLeavesAReportNamingTheProgramsFunctions) {
  CheckCrashVerbLeavesAReport(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, UnderSystemdAFaultLeavesTheRestartToTheUnit) {
  CheckNoRestartUnderSystemd(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, InstalledServiceRunsAgainAfterAFault) {
  CheckInstalledServiceRestartsAfterAFault(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, AdminClientOnTheCommandLineAnswersAsCurlDoesAndStopsACopyStartedByHand) {
  CheckAdminCommandLine(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

}  // namespace
