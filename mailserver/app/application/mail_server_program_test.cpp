// The built mail server program: start, reconfiguration, single instance, clean stop,
// recovery after a kill, service control from its command line, crash reports with the
// restart that follows them, and the removal of temporary files a crash left, each run as
// a child process in a program folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mailserver/app/application/mail_server_app.h"
#include "shared/app/application/testing/admin_command_checks.h"
#include "shared/app/application/testing/program_crash_checks.h"
#include "shared/app/application/testing/program_lifecycle_checks.h"
#include "shared/app/application/testing/program_under_test.h"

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

// The application's constructor registers the single-byte character tables; this checks their
// effect in the built program rather than in the test process.
TEST(MailServerProgram, FindsItsCodeTablesAndReadsAWindows1252Schema) {
  CheckCodeTablesAndWindows1252Schema(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, CrashActionLeavesAReportNamingTheProgramsFunctions) {
  CheckCrashVerbLeavesAReport(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

// Here the service manager does the restarting, so the program must not also start a copy of
// itself.
TEST(MailServerProgram, UnderSystemdAFaultLeavesTheRestartToTheUnit) {
  CheckNoRestartUnderSystemd(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, InstalledServiceRunsAgainAfterAFault) {
  CheckInstalledServiceRestartsAfterAFault(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

// Two leftovers must disappear at start while an unrelated .tmp file stays.
TEST(MailServerProgram, RemovesTheTemporaryFilesACrashedWriterLeftAtStart) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  std::filesystem::create_directories(program.Path("stats"));
  // The leftovers are dated an hour back, so they clearly predate the program started below.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Both names are "qz", sixteen hexadecimal digits and ".tmp". One lies in a subfolder, so a
  // removal that looked only at the top folder would fail the test.
  const std::vector<std::string> leftovers = {"qz00112233445566ff.tmp",
                                              "stats/qzaabbccddeeff0011.tmp"};
  for (const std::string& name : leftovers) {
    // The file is written first and dated afterwards, because writing sets a fresh modification
    // time.
    ASSERT_TRUE(WriteTestFile(program.Path(name), "[Default]\n"));
    std::filesystem::last_write_time(program.Path(name), old);
  }
  // This file has neither the "qz" name pattern nor the old date, and it must survive.
  ASSERT_TRUE(WriteTestFile(program.Path("keep.tmp"), "mine"));
  ASSERT_GT(program.Start(), 0);
  // RunMainLoop logs this line as its first act. The checks below follow without a further wait,
  // so the removal has to be finished before the main loop begins.
  ASSERT_TRUE(program.WaitForLog("Starting...", 20000)) << program.LogText();
  for (const std::string& name : leftovers) EXPECT_FALSE(program.Exists(name)) << name;
  EXPECT_TRUE(program.Exists("keep.tmp"));
  // The child is asked to end and then waited for, so that it does not run on after the test.
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

TEST(MailServerProgram, AdminClientOnTheCommandLineAnswersAsCurlDoesAndStopsACopyStartedByHand) {
  CheckAdminCommandLine(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

}  // namespace
