// The built archive index service answers its administrator on its admin port as the
// mail server does: a Digest login with curl gets its status and stops it.
#include <gtest/gtest.h>

#include <string>

#include "archiveindex/archive_store_app.h"
#include "shared/application/testing/admin_command_checks.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"

namespace {

TEST(ArchiveIndexAdmin, DigestLoginGetsTheStatusAndStops) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  // Written before Start so that the service comes up with this password, which has to match the
  // one in the curl login below.
  ASSERT_TRUE(WriteTestFile(program.Path("kovra.cfg"),
                            program.AdminSettings() + "[Administrator]\npassword=Index-Key\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();

  // The single quote opened here is closed by each command after its action, as in GETSTATUS',
  // which keeps the shell from treating the ? as a wildcard.
  const std::string url = "'http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                          "/service?action=";
  // With -m 20 a port that never answers fails the test after 20 seconds instead of hanging it.
  const std::string login = "curl -s -m 20 --digest -u Administrator:Index-Key ";
  EXPECT_EQ(RunCommand(login + url + "GETSTATUS'"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<STATUS>RUNNING</STATUS>");
  // Without credentials the same request must be refused; curl drops the body and prints just the
  // status code.
  EXPECT_EQ(RunCommand("curl -s -m 20 -o /dev/null -w '%{http_code}' " + url + "GETSTATUS'"),
            "401");
  // STOP comes last because it ends the process the earlier requests need.
  EXPECT_NE(RunCommand(login + url + "STOP'").find("<STATUS>STOPPED</STATUS>"), std::string::npos);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, SanitizerScaledMs(20000)));
  // False if a signal killed the process, so a crash while stopping fails here.
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
}

TEST(ArchiveIndexAdmin, AdminClientOnTheCommandLineAnswersAsCurlDoesAndStopsACopyStartedByHand) {
  CheckAdminCommandLine(QZV_KOVRA_PATH, kArchiveIndexProductName);
}

}  // namespace
