// The built mail server's antivirus: "-avscan" names what the embedded ClamAV engine
// finds with the installed signatures (and says so when the engine cannot start), and
// the running server answers ANTIVIRUSINFO over the admin endpoint with XML that
// xmllint accepts and that shows the running engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>

#include "mailserver/app/antivirus/antivirus_engine.h"
#include "mailserver/app/antivirus/testing/clamav_peers.h"
#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/xml_xpath.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kPassword[] = "Correct-Horse";
constexpr const char* kEicar = kEicarTestText;

class AntivirusProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(WriteTestFile(program.Path("clean.txt"), "Figures for the quarter.\n"));
    ASSERT_TRUE(WriteTestFile(program.Path("eicar.com"), kEicar));
  }

  void InstallSignatures() {
    std::filesystem::create_directories(program.Path(kAntivirusInstalledFolder));
    ASSERT_TRUE(WriteTestFile(program.Path(std::string(kAntivirusInstalledFolder) + "test.hdb"),
                              HashSignatureLine(kEicar, "Test.Eicar")));
  }

  // One "-avscan" run: its exit status and what it printed.
  std::pair<int, std::string> Scan(const std::string& file) {
    const size_t before = program.Output().size();
    const ChildExit exit = program.RunToEnd(60000, {"-avscan", program.Path(file)});
    return {exit.exited ? exit.code : -1, program.Output().substr(before)};
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

TEST_F(AntivirusProgramTest, ScanNamesWhatTheEngineFinds) {
  // Without installed signatures the engine cannot start, and the run says so.
  auto [status, output] = Scan("eicar.com");
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Could not initialize scanner"), std::string::npos) << output;

  InstallSignatures();
  std::tie(status, output) = Scan("eicar.com");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Antivirus ALERT"), std::string::npos) << output;
  EXPECT_NE(output.find("Antivirus Results:\n0=Test.Eicar.UNOFFICIAL(1)"), std::string::npos) << output;
  EXPECT_TRUE(program.Exists("eicar.com"));

  std::tie(status, output) = Scan("clean.txt");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("Antivirus ALERT"), std::string::npos) << output;
  EXPECT_NE(output.find("Antivirus Results:\n0=(0)"), std::string::npos) << output;
}

TEST_F(AntivirusProgramTest, InfoAnswersWellFormedXml) {
  InstallSignatures();
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() + "[Administrator]\r\npassword=" + kPassword +
                                "\r\n[Antivirus]\r\nloglevel=Debug\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", 20000)) << program.LogText();
  const std::string body = program.Path("info.xml");
  const ProgramRun run = RunProgram(
      {"/usr/bin/curl", "-s", "-m", "20", "-o", body, "-w", "%{http_code}", "--digest", "-u",
       std::string("Administrator:") + kPassword,
       "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=ANTIVIRUSINFO"});
  EXPECT_EQ(run.output, "200") << run.errors;
  const ProgramRun lint = RunProgram({"/usr/bin/xmllint", "--noout", body});
  EXPECT_EQ(lint.exitCode, 0) << lint.errors << ReadTestFile(body);
  EXPECT_EQ(XPath(body, "antivirusinfo/vpsinfo/@engine"), "ClamAV") << ReadTestFile(body);
  EXPECT_EQ(XPath(body, "antivirusinfo/vpsinfo/@status"), "Running") << ReadTestFile(body);
  EXPECT_EQ(XPath(body, "antivirusinfo/viruslist/@count"), "Awaiting initial update...");
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
  const std::string log = ReadTestFile(program.Path("logs/Antivirus.log"));
  EXPECT_NE(log.find("Antivirus engine initialization success"), std::string::npos) << log;
}

}  // namespace
