// The built mail server retrains its custom non-spam agent on the thread of the spam
// blocker: a stop in the middle of a retraining ends the program cleanly with every
// outbound mail either still in the retrain store or counted into the saved agent, and
// once the store is counted and the agent reloaded, mail made of the site's own words
// scores lower. The relay
// is off, so the scored mails stay in the Queue store, read after the stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/spam/pattern_agent.h"
#include "mailserver/spam/stored_formats.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/run_program.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/stores/email_store.h"

namespace {

constexpr char kSiteWords[] =
    "quarterly budget forecast review revenue margin invoice supplier shipment contract pricing schedule";

void WriteMails(const std::string& folder, int count, const std::string& words) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; i++) {
    WriteTestFile(folder + "/m" + std::to_string(i) + ".eml",
                  "From: a" + std::to_string(i) + "@example.test\r\nTo: b" + std::to_string(i) +
                      "@partner.test\r\nSubject: n" + std::to_string(i) + "\r\n\r\n" + words + "\r\n");
  }
}

size_t Occurrences(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) count++;
  return count;
}

int CountFiles(const std::string& folder, const char* extension) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    count += entry.path().extension() == extension ? 1 : 0;
  }
  return count;
}

class PatternRetrainProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    WriteMails(program.Path("patternmatch/training/Spam"), 60, "lottery winnings claim your prize today");
    WriteMails(program.Path("patternmatch/training/NonSpam"), 60, "meeting agenda minutes for the project");
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    settings += "[SMTPSender]\r\nmainswitch=no\r\n[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=yes\r\n"
                "autoretrainnonjunk=yes\r\nspamaction=Log\r\nloglevel=Debug\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  }

  void Run() {
    ASSERT_GT(program.Start(), 0);
    // The log keeps the lines of earlier runs.
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs, ++runs)) << program.LogText();
  }

  void StopCleanly() {
    ASSERT_TRUE(program.Signal(SIGTERM));
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 120000)) << program.LogText();
    EXPECT_TRUE(exit.exited && exit.code == 0) << program.LogText();
  }

  void Send(const std::string& subject) {
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--helo", "client.remote.test", "--from", "ann@remote.test", "--to",
                                       "bob@example.test", "--header", "Subject: " + subject, "--body", kSiteWords,
                                       "--timeout", "20"},
                                      30000);
    ASSERT_NE((run.output + run.errors).find("<-  250 "), std::string::npos) << run.output << run.errors;
  }

  std::string SpamLog() const { return ReadTestFile(program.Path("logs/SPAM Blocker.log")); }

  int QueuedMails() {
    return std::filesystem::exists(program.Path("emailqueue")) ? CountFiles(program.Path("emailqueue"), ".qzml") : 0;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  size_t runs = 0;
};

TEST_F(PatternRetrainProgramTest, AStopMidRetrainingLosesNoMailAndTheRetrainedAgentLowersTheScore) {
  constexpr int kMails = 600;
  const std::string retrain = program.Path("emailretrain");
  WriteMails(retrain, kMails, kSiteWords);
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_TRUE(WaitFor([&] { return CountFiles(retrain, ".eml") < kMails; }, 120000)) << program.LogText();
  ASSERT_NO_FATAL_FAILURE(StopCleanly());
  EXPECT_NE(SpamLog().find("Retraining nonspam pattern matcher on new outbound email..."), std::string::npos)
      << SpamLog();
  const int left = CountFiles(retrain, ".eml");
  {
    CPatternAgent saved(program.Path(kNonSpamCustomAgentFile).c_str());
    ASSERT_EQ(saved.LoadFile(true, true), 1);
    EXPECT_EQ(saved.GetDocuments() + left, kMails);
  }

  // The rest (still more than 500) is counted after the next start; a mail scored before
  // that ends and one scored after it.
  ASSERT_GT(left, 500);
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_NO_FATAL_FAILURE(Send("before"));
  ASSERT_TRUE(WaitFor([&] { return QueuedMails() >= 1; }, 60000)) << program.LogText();
  // The thread writes this line through at once, after the new agent was handed over.
  // (the first run's retraining, cut short, wrote it once already).
  ASSERT_TRUE(WaitFor([&] { return Occurrences(SpamLog(), "Retraining Complete.") == 2; }, 180000)) << SpamLog();
  EXPECT_EQ(CountFiles(retrain, ".eml"), 0);
  ASSERT_NO_FATAL_FAILURE(Send("after"));
  ASSERT_TRUE(WaitFor([&] { return QueuedMails() >= 2; }, 60000)) << program.LogText();
  ASSERT_NO_FATAL_FAILURE(StopCleanly());

  RegisterEmailObjectType();
  CEmailStore queue("retrain-check", 0, nullptr);
  queue.SetNameAndFolder("Queue", program.Path("emailqueue").c_str(), 0, -1);
  std::map<std::string, int> scores;
  for (auto email = queue.GetFirstEmail(); email != nullptr; email = queue.GetNextEmail()) {
    const char* score = email->GetAddedHeader("X-QZV-SpamScore:");
    scores[email->GetSubject() != nullptr ? email->GetSubject() : ""] = score != nullptr ? std::atoi(score) : -100;
  }
  RegisterQueuedEmailType(nullptr);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_GT(scores["before"], 0);
  // The agent knows the words of the site's mail now (not the word pairs the check adds).
  EXPECT_NE(SpamLog().find("Pattern matcher patternmatch/nonspamcustom.qzml reloaded"), std::string::npos);
  EXPECT_LT(scores["after"], scores["before"]) << SpamLog();
}

}  // namespace
