// The built mail server opens in webmail a stranger's mail of five million header lines
// (under the size limit it ships with) as it opens a mail of one part and the same size:
// SMTP clients are greeted beside the opening as beside the control's, and the page shows
// the mail's subject and sender.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/greeting_waits.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_queue.h"
#include "mailserver/application/testing/program_users.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/platform/testing/wait_for.h"

namespace {

constexpr int kHeaderLines = 5000000;

// A mail of one text part whose header holds `lines` fields "X:" after its subject and
// sender, or, for the control, a mail of a few fields and one attachment of as many bytes
// in lines of 76 characters.
std::string HeaderLinesMail(const std::string& messageId, int lines, bool inHeader) {
  const std::string type = inHeader ? "text/plain" : "application/octet-stream\r\nContent-Transfer-Encoding: base64";
  std::string mail = "From: Ann Example <ann@outside.test>\r\nTo: alice@example.test\r\nSubject: " +
                     std::string(inHeader ? "many header lines" : "one part") + "\r\nMessage-Id: " + messageId +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n";
  const size_t bytes = 4 * static_cast<size_t>(lines);
  mail.reserve(mail.size() + bytes + 16);
  if (!inHeader) {
    mail += "\r\n";
    for (size_t at = 0; at < bytes; at += 78) mail += std::string(76, 'A') + "\r\n";
    return mail;
  }
  for (int i = 0; i < lines; ++i) mail += "X:\r\n";
  return mail + "\r\ntext\r\n";
}

class WebMailHeaderLinesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(AddProgramUser(program, "alice", "alice-Pw1"));
    CProgramMailRoot mailboxes(program);
    ASSERT_TRUE(mailboxes.IsOpened());
    ASSERT_TRUE(mailboxes.Make("alice@example.test", {}));
  }

  void StartProgram() {
    std::string text = program.AdminSettings();
    text.insert(text.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), text));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > 0; }, 60000)) << program.LogText();
  }


  void Deliver(const std::string& messageId, bool inHeader) {
    const std::string file = stage.Join("mail.eml");
    ASSERT_TRUE(WriteTestFile(file, HeaderLinesMail(messageId, kHeaderLines, inHeader)));
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--from", "ann@outside.test", "--to", "alice@example.test", "--data", file,
                                       "--suppress-data", "--timeout", "120"},
                                      300000);
    ASSERT_NE(run.output.find("<-  250 "), std::string::npos) << run.output << run.errors;
    ASSERT_TRUE(WaitFor([&] { return ProgramRoadIsEmpty(program); }, 300000));
  }

  std::string WebMailBase() const { return "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/webmail/"; }
  // alice logs in with curl; the session's form token, empty when the login failed.
  std::string LogIn() {
    const std::string start = RunProgram({"curl", "-s", "-c", jar, "-b", jar, "-d", "QZV_USER=alice", "-d",
                                          "QZV_PASS=alice-Pw1", "-d", "QZV_LOGIN=Log+in", WebMailBase()},
                                         30000)
                                  .output;
    std::smatch match;
    return std::regex_search(start, match, std::regex("NAME=\"secureid\" VALUE=\"([^\"]+)\"")) ? match[1].str() : "";
  }
  // The page that opens alice's message `uid`.
  std::string Open(const std::string& token, int uid) {
    return RunProgram({"curl", "-s", "-m", "300", "-b", jar, "-d",
                       "secureid=" + token + "&acomp=wmel&act=se&prm=" + std::to_string(uid), WebMailBase()},
                      330000)
        .output;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  std::string jar = stage.Join("alice.jar");
};

// The longest greeting wait of each sample, middle one of them: a moment in which a loaded
// machine leaves the program unscheduled stalls a single sample, not the middle one.
long MedianWaitMs(std::vector<long> waits) {
  std::sort(waits.begin(), waits.end());
  return waits[waits.size() / 2];
}

// Both mails are delivered; alice opens each in turn, several times, while SMTP clients
// ask for their greeting. The middle wait beside the opening of the header lines is
// within four times the middle wait beside the control's (and a tenth of a second, which
// a loop held per opening passes). The first opening of each copies the mail into the
// session's store and later ones read that copy back. Before, each opening searched the
// whole header block on the main loop again and held every greeting 263-353 ms (beside
// the control's 7-76 ms); now 9-23 ms beside 6-15 ms, also beside eight busy loops.
TEST_F(WebMailHeaderLinesProgramTest, OpeningAMailOfMillionsOfHeaderLinesHoldsNoGreeting) {
  StartProgram();
  Deliver("<control@outside.test>", false);
  Deliver("<lines@outside.test>", true);
  ASSERT_FALSE(HasFatalFailure());

  const std::string token = LogIn();
  ASSERT_FALSE(token.empty());
  std::string page;
  std::vector<long> control;
  std::vector<long> beside;
  for (int sample = 0; sample < 5; ++sample) {
    control.push_back(WaitMs(GreetingWaitsBeside(program.SMTPPort(), [&] { Open(token, 1); }).longest));
    beside.push_back(WaitMs(GreetingWaitsBeside(program.SMTPPort(), [&] { page = Open(token, 2); }).longest));
  }
  const long allowed = std::max(4 * MedianWaitMs(control), static_cast<long>(SanitizerScaledMs(100)));
  std::string seen;
  for (size_t i = 0; i < control.size(); ++i) seen += " " + std::to_string(beside[i]) + "/" + std::to_string(control[i]);
  EXPECT_LT(MedianWaitMs(beside), allowed) << "waits beside the opening / beside the control's, ms:" << seen;
  RecordProperty("besideGreetingMs", std::to_string(MedianWaitMs(beside)));
  RecordProperty("controlGreetingMs", std::to_string(MedianWaitMs(control)));
  RecordProperty("greetingWaitsMs", seen);
  EXPECT_NE(page.find("many header lines"), std::string::npos) << page.substr(0, 3000);
  EXPECT_NE(page.find("ann@outside.test"), std::string::npos) << page.substr(0, 3000);
  EXPECT_LT(page.size(), 4u * 1024 * 1024);

  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 30000));
  EXPECT_TRUE(exit.exited && exit.code == 0) << exit.code << " " << program.LogText();
}

}  // namespace
