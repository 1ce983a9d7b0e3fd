// The built archive index program: start, reconfiguration, single instance, clean stop,
// recovery after a kill, service control from its command line and a crash report, each
// run as a child process in a program folder of its own.
#include <gtest/gtest.h>

#include "archiveindex/archive_store_app.h"
#include "shared/application/testing/help_generation_checks.h"
#include "shared/application/testing/program_crash_checks.h"
#include "shared/application/testing/program_lifecycle_checks.h"

namespace {

TEST(ArchiveIndexProgram, StartsReconfiguresRefusesASecondInstanceAndStopsCleanly) {
  CheckStartReconfigureAndStop(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

TEST(ArchiveIndexProgram, NextStartAfterAKillTakesTheRecoveryPath) {
  CheckRecoveryAfterKill(QZV_KOVRA_PATH, kArchiveIndexProductName);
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

}  // namespace
