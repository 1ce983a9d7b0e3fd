// The built mail server scores every e-mail it receives: the spam blocker's pattern
// matcher, trained from the training folders at start, scores the mails that swaks hands
// in, and the score headers reach the internal server (Postfix's smtp-sink), where
// Python's email package reads them. The DNS list and SPF outcomes that the SMTP server
// records for a gateway's clients (named in the Received headers) reach the spam check:
// the program runs in a network namespace whose resolver is a dnsmasq on port 53.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/testing/namespaced_dnsmasq.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/stores/email_store.h"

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
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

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

// A gateway (127.0.0.1, allowed to name its clients' addresses in the headers; no client
// is a relay client, which the list and SPF checks would pass over) hands on three mails:
// from a client on the DNS list, from a sender domain on the domain list, and from a
// client outside the sender domain's SPF record. The relay is off, so the checked
// mails stay in the Queue store, where their properties and headers are read after the
// stop. Spam actions are off ("Log"), so that every verdict leaves the mail in place.
// The sender's display name gives the pattern matcher header words enough to score on
// whatever hour the mail is sent.
TEST_F(SpamProgramTest, ListAndSPFOutcomesOfTheSMTPServerReachTheSpamCheck) {
  WriteTrainingMails(program.Path("patternmatch/training/Spam"), "lottery winnings claim your prize today");
  WriteTrainingMails(program.Path("patternmatch/training/NonSpam"), "meeting agenda minutes for the project review");
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                  "loglevel=Debug\r\ndomains=example.test\r\nallowedrelayip=192.0.2.1\r\n"
                  "ipmime=yes\r\nipmimelist=127.0.0.1\r\n"
                  "dnslblock=dnsl.example.test\r\nrhslblock=rhsl.example.test\r\n"
                  "spfenable=yes\r\nspffailaction=Block\r\n");
  settings += "[SMTPSender]\r\nmainswitch=no\r\n"
              "[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=yes\r\nspamaction=Log\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));

  const struct {
    const char* sender;
    const char* client;  // the gateway's client, named in the Received header
    const char* subject;
  } mails[] = {
      {"ann@pass.example.test", "203.0.113.9", "listed client"},
      {"ann@bad.test", "198.51.100.7", "listed domain"},
      {"ann@spf.example.test", "198.51.100.7", "outside the SPF record"},
  };
  std::string body =
      "cd / && \"$1\" >/dev/null 2>&1 &\n"
      "program=$!\n"
      "for try in $(seq 1 300); do grep -q 'Starting processing' \"$2\" 2>/dev/null && break; sleep 0.2; done\n";
  for (const auto& mail : mails) {
    body += std::string("swaks --server 127.0.0.1 --port ") + std::to_string(program.SMTPPort()) +
            " --helo gateway.example --from " + mail.sender + " --h-From '\"Prize Claims Department\" <" + mail.sender +
            ">' --to bob@example.test --header 'Subject: " +
            mail.subject + "' --add-header 'Received: from pc.example ([" + mail.client +
            "]) by gateway.example; Mon, 14 Dec 2026 10:00:00 +0000' --body 'lottery winnings claim your prize "
            "today' --timeout 20 >/dev/null 2>&1 || echo \"swaks failed: " + mail.subject + "\"\n";
  }
  body +=
      "for try in $(seq 1 300); do [ $(ls \"$3\" 2>/dev/null | grep -c 'qzml$') -ge " +
      std::to_string(std::size(mails)) +
      " ] && break; sleep 0.2; done\n"
      "kill $program || true; wait $program || true\n"
      // What a failure message needs: a crash report, and the server's checks.
      "cat \"$3\"/../logs/stacktrace* \"$3\"/../logs/SMTP*Server.log 2>/dev/null || true\n";
  const std::vector<std::string> records = {
      "--host-record=9.113.0.203.dnsl.example.test,127.0.0.2",
      "--local=/bad.test/", "--host-record=bad.test.rhsl.example.test,127.0.0.2",
      "--txt-record=spf.example.test,v=spf1 ip4:192.0.2.0/24 -all",
      "--txt-record=pass.example.test,v=spf1 ip4:203.0.113.0/24 -all"};
  std::vector<std::string> command = NamespacedDnsmasqCommand(stage.Join(""), records, body);
  command.insert(command.end(), {program.Path("brindlowtarlen"),
                                 program.Path("logs/" + std::string(kMailServerProductName) + ".log"),
                                 program.Path("emailqueue")});
  const ProgramRun run = RunProgram(command, 240000);
  EXPECT_EQ(run.output.find("swaks failed"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Signal:"), std::string::npos) << run.output;

  RegisterEmailObjectType();
  CEmailStore queue("spam-check", 0, nullptr);
  queue.SetNameAndFolder("Queue", program.Path("emailqueue").c_str(), 0, -1);
  struct Seen {
    std::string dnsl, dnslAction, rhsl, rhslAction, spf, spfAction, match, score;
  };
  std::map<std::string, Seen> bySubject;
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  for (auto email = queue.GetFirstEmail(); email != nullptr; email = queue.GetNextEmail()) {
    bySubject[text(email->GetSubject())] = {
        text(email->GetProperty("DNSL")), text(email->GetProperty("DNSLaction")),
        text(email->GetProperty("RHSL")), text(email->GetProperty("RHSLaction")),
        text(email->GetProperty("spf")),  text(email->GetProperty("spfaction")),
        text(email->GetProperty("match")), text(email->GetAddedHeader("X-QZV-SpamScore:"))};
  }
  ASSERT_EQ(bySubject.size(), std::size(mails)) << run.output << run.errors << program.LogText();
  // A listed client or sender domain blocks before the content is looked at: no score.
  const Seen& client = bySubject["listed client"];
  EXPECT_EQ(client.dnsl + "/" + client.dnslAction, "dnsl.example.test/block");
  EXPECT_EQ(client.spf, "Pass");
  EXPECT_EQ(client.match + "/" + client.score, "NA/-1");
  const Seen& domain = bySubject["listed domain"];
  EXPECT_EQ(domain.rhsl + "/" + domain.rhslAction, "rhsl.example.test/block");
  EXPECT_EQ(domain.dnsl, "");
  EXPECT_EQ(domain.match + "/" + domain.score, "NA/-1");
  // An SPF failure is weighed after the content: the mail is scored as well.
  const Seen& spf = bySubject["outside the SPF record"];
  EXPECT_EQ(spf.spf + "/" + spf.spfAction, "Failed, blocked/block");
  EXPECT_EQ(spf.dnsl + spf.rhsl, "");
  EXPECT_GT(std::atoi(spf.score.c_str()), 60) << spf.score;
  EXPECT_EQ(spf.match, spf.score + "%");
}

}  // namespace
