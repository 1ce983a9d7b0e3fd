// The built mail server program: start, reconfiguration, single instance, clean stop,
// no start or stop ended by a control signal, recovery after a kill, service control
// from its command line, crash reports with the restart that follows them, a clean stop
// while login exchanges are open, the removal of temporary files a crash left, a clean
// stop with the users' spam pages on, the sanitizer reports of the program failing its
// test, a self-test run from the command line, thumbnails made from the command line,
// and a message taken over SMTP into the Queue store, each run as a child process in a
// program folder of its own.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/admin_command_checks.h"
#include "shared/application/testing/help_generation_checks.h"
#include "shared/application/testing/program_crash_checks.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/web/images/testing/image_peers.h"

namespace {

TEST(MailServerProgram, StartsReconfiguresRefusesASecondInstanceAndStopsCleanly) {
  CheckStartReconfigureAndStop(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, NextStartAfterAKillTakesTheRecoveryPath) {
  CheckRecoveryAfterKill(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

TEST(MailServerProgram, ControlSignalsEndNoStartAndNoStop) {
  CheckSignalsEndNoStartAndNoStop(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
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

TEST(MailServerProgram, RemovesTheTemporaryFilesACrashedWriterLeftAtStart) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  std::filesystem::create_directories(program.Path("stats"));
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const std::vector<std::string> leftovers = {"qz00112233445566ff.tmp",
                                              "stats/qzaabbccddeeff0011.tmp"};
  for (const std::string& name : leftovers) {
    ASSERT_TRUE(WriteTestFile(program.Path(name), "[Default]\n"));
    std::filesystem::last_write_time(program.Path(name), old);
  }
  ASSERT_TRUE(WriteTestFile(program.Path("keep.tmp"), "mine"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  for (const std::string& name : leftovers) EXPECT_FALSE(program.Exists(name)) << name;
  EXPECT_TRUE(program.Exists("keep.tmp"));
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

// The next reply line of an SMTP session ("" when none came within 5 s).
std::string ReadReplyLine(RawClient& client) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (line.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < end &&
         !client.closed) {
    line += client.Read(50, 1);
  }
  return line;
}

// Clients that began a login and wait in the middle of its exchange: the stop asked for
// ends the program cleanly all the same, with no crash and nothing started again.
TEST(MailServerProgram, StopsCleanlyWhileLoginExchangesAreOpen) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const char* mechanism : {"DIGEST-MD5", "CRAM-MD5"}) {
    SCOPED_TRACE(mechanism);
    clients.push_back(std::make_unique<RawClient>(program.SMTPPort()));
    RawClient& client = *clients.back();
    EXPECT_EQ(ReadReplyLine(client).rfind("220 ", 0), 0u);
    ASSERT_TRUE(client.Send(std::string("AUTH ") + mechanism + "\r\n"));
    EXPECT_EQ(ReadReplyLine(client).rfind("334 ", 0), 0u) << program.LogText();
  }
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
  EXPECT_TRUE(exit.exited) << "signal " << exit.signal;
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(FindCrashReports(program.Path("logs/"), "stacktrace"), std::vector<std::string>());
  EXPECT_EQ(program.RunningCopies(), std::vector<int>());
}

// The users' spam pages live in the web UI and reach into the spam blocker when they
// go: a stop deletes them before the blocker, with the pages on as with them off (the
// control). glibc fills freed memory with MALLOC_PERTURB_'s byte, so a page that reached
// into a freed blocker would call through a pointer made of that byte; a sanitized build
// reports the read itself, which fails the test (ProgramUnderTest).
TEST(MailServerProgram, StopsCleanlyWithTheUsersSpamPagesOnAndOff) {
  for (const std::string pages : {"no", "yes"}) {
    SCOPED_TRACE("webuienable=" + pages);
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
    ASSERT_TRUE(program.IsReady());
    program.SetEnvironment({"MALLOC_PERTURB_=165"});
    ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                              program.AdminSettings() + "[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\n"
                                                        "webuienable=" + pages + "\r\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
    // The pages are there only when switched on: their login form posts to them, else the
    // webmail's login answers.
    const ProgramRun page = RunProgram(
        {"curl", "-s", "-m", "50", "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/spam/"}, 60000);
    EXPECT_EQ(page.output.find("action=\"/spam/\"") != std::string::npos, pages == "yes") << page.output;
    ASSERT_TRUE(program.Signal(SIGTERM));
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, kProgramStartTimeoutMs));
    EXPECT_TRUE(exit.exited) << "signal " << exit.signal << "\n" << program.Output();
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(FindCrashReports(program.Path("logs/"), "stacktrace"), std::vector<std::string>());
  }
}

// A sanitized build's report of a program a test started fails the test, though the
// program folder that holds it goes with the test: the program (and what it starts,
// which inherits its environment) writes its reports there.
TEST(MailServerProgram, ASanitizerReportOfTheProgramFailsItsTest) {
  auto program = std::make_unique<ProgramUnderTest>(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program->IsReady());
  ASSERT_GT(program->Start(), 0);
  ASSERT_TRUE(program->WaitForLog("Starting...", kProgramStartTimeoutMs)) << program->LogText();
  std::string environment = ReadTestFile("/proc/" + std::to_string(program->Pid()) + "/environ");
  for (char& c : environment) c = c == 0 ? '\n' : c;
  for (const std::string name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const size_t at = environment.find("\n" + name + "=");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string options = environment.substr(at, environment.find('\n', at + 1) - at);
    EXPECT_NE(options.find("log_path=" + program->Path("sanitizer-report")), std::string::npos) << options;
  }
  ASSERT_TRUE(WriteTestFile(program->Path("sanitizer-report.12345"),
                            "==12345==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n"));
  EXPECT_NONFATAL_FAILURE(program.reset(), "heap-use-after-free on address 0x602000000010");
}

// "-testlcs" runs the common-phrase self-test: its phrases reach the program's log and the
// program ends with status 0.
TEST(MailServerProgram, PhraseSelfTestReportsThroughTheLog) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  const ChildExit exit = program.RunToEnd(kProgramStartTimeoutMs, {"-testlcs"});
  EXPECT_TRUE(exit.exited && exit.code == 0) << program.Output();
  const std::string log = program.LogText();
  EXPECT_NE(log.find("Common phrases of at least 4 bytes in more than 4 of 8 subjects: "),
            std::string::npos) << log;
  EXPECT_NE(log.find("6 'cheap pills online'"), std::string::npos) << log;
  EXPECT_NE(log.find("Command line option handled, application exited."), std::string::npos);
}

// "-generatehtml" and "-generatehtmlhelp" document every setting of the real schema.
TEST(MailServerProgram, GeneratesTheSettingsReference) {
  CheckGeneratedHelp(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

// "-resizeimages" shrinks a folder of pictures into thumbnails that identify reads at
// the size asked (16 pixels when no size is given), and ends the program.
TEST(MailServerProgram, ResizeImagesWritesThumbnails) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  const std::string pictures = program.Path("pictures/");
  std::filesystem::create_directories(pictures);
  ASSERT_TRUE(MakeImageWithConvert({"-size", "300x200", "plasma:", pictures + "photo.jpg"}));
  ASSERT_TRUE(MakeImageWithConvert({"-size", "64x128", "gradient:", pictures + "logo.gif"}));
  ASSERT_TRUE(
      MakeImageWithConvert({"-size", "90x90", "xc:orange", "BMP3:" + pictures + "icon.bmp"}));
  const ChildExit exit = program.RunToEnd(
      kProgramStartTimeoutMs, {"-resizeimages", pictures + "*", program.Path("thumbs")});
  EXPECT_TRUE(exit.exited && exit.code == 0) << program.Output();
  struct Expected {
    const char* name;
    const char* format;
    int width;
    int height;
  } expected[] = {{"photo.jpg", "JPEG", 16, 10}, {"logo.png", "PNG", 8, 16},
                  {"icon.bmp", "BMP3", 16, 16}};
  for (const Expected& e : expected) {
    const IdentifiedImage thumbnail = IdentifyImage(program.Path("thumbs/") + e.name);
    EXPECT_EQ(e.format, thumbnail.format) << e.name << program.Output();
    EXPECT_EQ(e.width, thumbnail.width) << e.name;
    EXPECT_EQ(e.height, thumbnail.height) << e.name;
  }
}

TEST(MailServerProgram, AdminClientOnTheCommandLineAnswersAsCurlDoesAndStopsACopyStartedByHand) {
  CheckAdminCommandLine(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
}

}  // namespace

namespace {

// The running program's SMTP server takes a message from a real client on the port of its
// settings, and the processor moves it on to the Queue store.
TEST(MailServerProgram, TakesAMessageOverSMTPIntoTheQueue) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  const std::string port = std::to_string(program.SMTPPort());
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            "[SMTPServer]\r\nport=" + port + "\r\ndomains=example.test\r\n" +
                                // The relay stays off: the e-mail is to stay in Queue.
                                "[SMTPSender]\r\nmainswitch=no\r\n" +
                                "[Service]\r\nport=" + std::to_string(program.AdminPort()) +
                                "\r\nhost=127.0.0.1\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  const char* const argv[] = {"swaks", "--server", "127.0.0.1", "--port", port.c_str(),
                              "--helo", "client.example", "--from", "ann@example.org",
                              "--to", "bob@example.test", "--timeout", "20", nullptr};
  std::string transcript;
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv, ChildSpawnOptions{}, 30000,
                    [&transcript](ChildStream, const char* bytes, size_t count) {
                      transcript.append(bytes, count);
                    },
                    &exit, &error);
  EXPECT_TRUE(exit.exited && exit.code == 0) << transcript << program.LogText();
  EXPECT_NE(transcript.find("<-  220 "), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("<-  250 Message received: "), std::string::npos) << transcript;
  bool queued = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!queued && std::chrono::steady_clock::now() < end) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(program.Path("emailqueue"), ignored)) {
      if (entry.path().extension() == ".qzml") queued = true;
    }
    if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(queued) << program.LogText();
}

}  // namespace
