// The built mail server scores every e-mail it receives: the spam blocker's pattern
// matcher, trained from the training folders at start, scores the mails that swaks hands
// in, and the score headers reach the internal server (Postfix's smtp-sink), where
// Python's email package reads them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

// The subject and the two score headers of a delivered message, one per line.
constexpr char kScoreHeaders[] =
    "import email, sys\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
    "print(m['Subject'])\n"
    "print(m['X-QZV-SpamScore'])\n"
    "print(m['X-QZV-SpamGauge'] or '')\n";

void WriteTrainingMails(const std::string& folder, const std::string& words) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 60; i++) {
    WriteTestFile(folder + "/m" + std::to_string(i) + ".eml",
                  "From: a" + std::to_string(i) + "@remote.test\r\nTo: b@example.test\r\nSubject: n" +
                      std::to_string(i) + "\r\n\r\n" + words + "\r\n");
  }
}

class SpamProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.IsReady()); }

  bool Send(const std::string& subject, const std::string& body) {
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--helo", "client.remote.test", "--from", "ann@remote.test", "--to",
                                       "bob@example.test", "--header", "Subject: " + subject, "--body", body,
                                       "--timeout", "20"},
                                      30000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(SpamProgramTest, EveryMailCarriesItsPatternMatcherScore) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteTrainingMails(program.Path("patternmatch/training/Spam"), "lottery winnings claim your prize today");
  WriteTrainingMails(program.Path("patternmatch/training/NonSpam"), "meeting agenda minutes for the project review");
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  settings += "[SMTPSender]\r\ndomainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) +
              "\r\n[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=yes\r\nloglevel=Debug\r\n"
              // Scores only: no verdict keeps a mail from the sink.
              "spamaction=Log\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", 60000)) << program.LogText();

  ASSERT_TRUE(Send("claim today", "lottery winnings claim your prize today\n"));
  ASSERT_TRUE(Send("review", "meeting agenda minutes for the project review\n"));
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 2; }))
      << sink.Transactions().size() << "\n"
      << ReadTestFile(program.Path("logs/SPAM Blocker.log")) << ReadTestFile(program.Path("logs/SMTP Relay.log"));
  std::map<std::string, int> scores;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    const ProgramRun read = RunProgram({"python3", "-c", kScoreHeaders, transaction.path});
    const size_t first = read.output.find('\n');
    const size_t second = read.output.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << read.output << read.errors;
    const std::string subject = read.output.substr(0, first);
    const std::string score = read.output.substr(first + 1, second - first - 1);
    const std::string gauge = read.output.substr(second + 1, read.output.find('\n', second + 1) - second - 1);
    ASSERT_FALSE(score.empty() || score == "None") << transaction.text;
    scores[subject] = std::stoi(score);
    // The gauge shows a star for every ten percent.
    EXPECT_EQ(gauge, std::string(static_cast<size_t>(std::max(0, std::stoi(score)) / 10), '*')) << subject;
  }
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_GT(scores["claim today"], 60);
  EXPECT_LT(scores["review"], 40);
  program.Signal(SIGTERM);
}

}  // namespace
