// The built mail server enforces a blocker policy end to end: swaks hands it messages,
// the blocker passes, trims or blocks them, and the SMTP client delivers what is left
// and the notices to Postfix's smtp-sink. Blocked e-mails stay in the Blocked store's
// folder, the counters show in GETSTATISTICS, and the notices, sent with the null
// sender, parse with Python's email package as delivery-status reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

// Reads a report with Python's email package: its content type and the types of its
// parts, one per line.
constexpr char kReportParts[] =
    "import email, sys\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
    "print(m.get_content_type())\n"
    "for part in m.walk(): print(part.get_content_type())\n";

class BlockerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.IsReady()); }

  bool Send(const std::string& from, const std::string& to, const std::string& subject) {
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
         "client.example", "--from", from, "--to", to, "--header", "Subject: " + subject, "--body",
         "Figures for the quarter.\n", "--timeout", "20"},
        30000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }

  std::string Stats() {
    const std::string body = program.Path("stats.xml");
    RunProgram({"/usr/bin/curl", "-s", "-m", "20", "-o", body, "--digest", "-u",
                std::string("Administrator:") + kAdminPassword,
                "http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                    "/service?action=GETSTATISTICS&filter=EmailBlockerProcessed+EmailBlocked"});
    return ReadTestFile(body);
  }

  size_t BlockedFiles() {
    size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(program.Path("emailblocked"), ignored)) {
      if (entry.path().extension() == ".qzml") count++;
    }
    return count;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(BlockerProgramTest, PolicyIsEnforcedAndBlockedMailIsKept) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
  settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
              "\r\nemailaddresslist=admin@remote.test\r\n[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" +
              std::to_string(sink.Port()) +
              "\r\n[Blocker]\r\nloglevel=Debug\r\ndisallowedfrom=bulk*@example.test\r\n"
              "allowedrecipients=boss@remote.test\r\ndisallowphrasessubject=lottery\r\n"
              "action=BlockedStore,NotifyAdministrators\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  ASSERT_TRUE(Send("ok@example.test", "bob@remote.test", "hello"));
  ASSERT_TRUE(Send("bulk1@example.test", "bob@remote.test,boss@remote.test", "figures"));
  ASSERT_TRUE(Send("ok@example.test", "carol@remote.test", "win the LOTTERY"));
  // Two e-mails delivered (the first whole, the second to boss only) and two notices.
  ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= 4; }))
      << sink.Transactions().size() << "\n"
      << ReadTestFile(program.Path("logs/Blocker.log")) << ReadTestFile(program.Path("logs/SMTP Relay.log"));
  std::vector<std::string> delivered;
  std::vector<SinkTransaction> notices;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    std::string recipients;
    for (const std::string& recipient : transaction.recipients) recipients += recipient + " ";
    if (transaction.mailArgs == "<>") {
      notices.push_back(transaction);
      EXPECT_EQ(recipients, "<admin@remote.test> ");
    } else {
      delivered.push_back(transaction.mailArgs + " " + recipients);
    }
  }
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered, (std::vector<std::string>{"<bulk1@example.test> <boss@remote.test> ",
                                                 "<ok@example.test> <bob@remote.test> "}));
  ASSERT_EQ(notices.size(), 2u);
  for (const SinkTransaction& notice : notices) {
    const ProgramRun parts = RunProgram({"python3", "-c", kReportParts, notice.path});
    EXPECT_EQ(parts.output.rfind("multipart/report\n", 0), 0u) << parts.output << parts.errors;
    EXPECT_NE(parts.output.find("message/delivery-status"), std::string::npos) << parts.output;
    // Without adviseuser the notice does not say why.
    EXPECT_EQ(notice.text.find("was found in the subject"), std::string::npos);
  }
  EXPECT_EQ(BlockedFiles(), 2u);
  const std::string stats = Stats();
  EXPECT_NE(stats.find("<stat name=\"emailblockerprocessed\" value=\"3\">"), std::string::npos) << stats;
  EXPECT_NE(stats.find("<stat name=\"emailblocked\" value=\"2\">"), std::string::npos) << stats;
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
  // The log lines reach the file by the time the program has ended.
  const std::string log = ReadTestFile(program.Path("logs/Blocker.log"));
  EXPECT_NE(log.find("Blocker blocked 'win the LOTTERY' ("), std::string::npos) << log;
  EXPECT_NE(log.find("because the disallowed phrase 'lottery' was found in the subject"), std::string::npos) << log;
}

}  // namespace
