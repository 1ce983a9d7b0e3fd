// The built archive index program: start, reconfiguration, single instance, clean stop,
// recovery after a kill and service control from its command line, each run as a child
// process in a program folder of its own.
#include <gtest/gtest.h>

#include "archiveindex/archive_index_application.h"
#include "shared/app/application/testing/program_lifecycle_checks.h"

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

}  // namespace
