// The built archive index program: start, reconfiguration, single instance, clean stop,
// no start or stop ended by a control signal, recovery after a kill, service control
// from its command line, a crash report and the query parser's self-test option, each run
// as a child process in a program folder of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "archiveindex/archive_store_app.h"
#include "shared/application/testing/help_generation_checks.h"
#include "shared/application/testing/program_crash_checks.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"

namespace {

TEST(ArchiveIndexProgram, StartsReconfiguresRefusesASecondInstanceAndStopsCleanly) {
  CheckStartReconfigureAndStop(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

TEST(ArchiveIndexProgram, NextStartAfterAKillTakesTheRecoveryPath) {
  CheckRecoveryAfterKill(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

TEST(ArchiveIndexProgram, ControlSignalsEndNoStartAndNoStop) {
  CheckSignalsEndNoStartAndNoStop(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

TEST(ArchiveIndexProgram, InstallsStartsStopsAndRemovesItsServiceFromTheCommandLine) {
  CheckServiceControlFromCommandLine(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

TEST(ArchiveIndexProgram, FindsItsCodeTablesAndReadsAWindows1252Schema) {
  CheckCodeTablesAndWindows1252Schema(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

TEST(ArchiveIndexProgram, CrashActionLeavesAReportNamingTheProgramsFunctions) {
  CheckCrashVerbLeavesAReport(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

TEST(ArchiveIndexProgram, GeneratesTheSettingsReference) {
  CheckGeneratedHelp(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

// "-testexpressions" runs the query parser's self-test in the calling process and ends
// the program; the service does not start.
TEST(ArchiveIndexProgram, TestExpressionsRunsTheQueryParserSelfTestAndEnds) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  const ChildExit run = program.RunToEnd(30000, {"-testexpressions"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0) << program.Output();
  EXPECT_NE(program.Output().find("parsed every sample query"), std::string::npos) << program.Output();
  EXPECT_FALSE(std::filesystem::exists(program.Path("archive")));
}

}  // namespace
