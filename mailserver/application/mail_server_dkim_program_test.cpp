// The built mail server signs outbound mail with DKIM end to end: swaks hands messages
// to its SMTP server, the secure component signs them under the selector that matches
// the sender, and the SMTP client delivers them to Postfix's smtp-sink. The records that
// SECUREDKIM gives (asked with curl and Digest, checked by xmllint) are served by dnsmasq,
// and the delivered messages verify with python3-dkim, Mail::DKIM and opendkim-testmsg.
// "-testemailsecure" writes a signed message that python3-dkim verifies. Inbound, a From
// header added below a signature that does not cover it fails the signature, and the
// policy for bad signatures refuses the message.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/application/testing/wait_seconds.h"
#include "mailserver/application/testing/xml_xpath.h"
#include "mailserver/security/testing/dkim_peers.h"
#include "mailserver/security/testing/dkim_verify_peers.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

class DkimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(program.IsReady()); }

  std::string Admin(const std::string& query, int* status) {
    const std::string body = program.Path("reply.xml");
    std::remove(body.c_str());
    const ProgramRun run = RunProgram(
        {"/usr/bin/curl", "-s", "-m", "20", "-o", body, "-w", "%{http_code}", "--digest", "-u",
         std::string("Administrator:") + kAdminPassword,
         "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=" + query});
    *status = std::atoi(run.output.c_str());
    return body;
  }

  bool Send(const std::string& from, const std::string& to, const std::string& subject) {
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
         "client.example", "--from", from, "--to", to, "--header", "Subject: " + subject,
         "--body", "Figures  for\tthe quarter.\n\nRegards\n", "--timeout", "20"},
        60000);
    return (run.output + run.errors).find("<-  250 Message received: ") != std::string::npos;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  SmtpSinkPeer sink{stage.Join("sink")};
};

TEST_F(DkimProgramTest, OutboundMailCarriesSignaturesThatVerifyWithThePublishedRecords) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                  "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
  settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) + "\r\n" +
              "[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" + std::to_string(sink.Port()) +
              "\r\n[Secure]\r\nloglevel=Debug\r\ndkimenable=yes\r\n"
              "dkimselectorenable0=yes\r\ndkimselector0=main\r\ndkimselectordomain0=example.test\r\n"
              "dkimselectorcanalgbody0=simple\r\n"
              "dkimselectorenable1=yes\r\ndkimselector1=sales\r\ndkimselectordomain1=example.test\r\n"
              "dkimselectorgran1=sales*\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  EXPECT_TRUE(program.Exists("data/certs/dkim/example.test/mainsha256.priv.pem"));

  // The records to publish: "main" for subdomains too (t=y), "sales" strict (t=s:y).
  std::map<std::string, std::string> zone;
  for (const auto& [selector, flags, ending] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"main", "&testing=yes&sub=yes", "; t=y"}, {"sales", "&testing=1&sub=no", "; t=s:y"}}) {
    int status = 0;
    const std::string reply =
        Admin("SECUREDKIM&domain=example.test&selector=" + selector + "&hash=sha256" + flags, &status);
    ASSERT_EQ(status, 200);
    const ProgramRun lint = RunProgram({"/usr/bin/xmllint", "--noout", reply});
    ASSERT_EQ(lint.exitCode, 0) << lint.errors << ReadTestFile(reply);
    const std::string record = XPath(reply, "domainkey");
    EXPECT_EQ(record.compare(record.size() - ending.size(), ending.size(), ending), 0) << record;
    EXPECT_EQ(XPath(reply, "domainkey/@domain"), selector + "._domainkey.example.test");
    zone[selector + "._domainkey.example.test"] = record;
  }
  // A name that could leave the key folder is refused.
  int refused = 0;
  Admin("SECUREDKIM&domain=..%2Fetc&selector=main&hash=sha256", &refused);
  EXPECT_NE(refused, 200);
  EXPECT_FALSE(program.Exists("data/certs/etc"));

  ASSERT_TRUE(Send("alice@example.test", "bob@remote.test", "main selector"));
  ASSERT_TRUE(Send("sales.lead@example.test", "carol@remote.test", "sales selector"));
  // Generous: a loaded machine makes the keys, starts the program and delivers slowly;
  // the wait ends as soon as the condition holds.
  ASSERT_TRUE(WaitSeconds([&] { return sink.Transactions().size() >= 2; }, 120)) << program.LogText();
  std::map<std::string, std::string> bySender;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    bySender[transaction.mailArgs] = SinkWireMessage(transaction.text);
  }
  const std::string& main = bySender["<alice@example.test>"];
  const std::string& sales = bySender["<sales.lead@example.test>"];
  EXPECT_NE(main.find("s=main;"), std::string::npos) << main;
  EXPECT_NE(sales.find("s=sales;"), std::string::npos) << sales;
  EXPECT_NE(sales.find("i=sales.lead@example.test;"), std::string::npos) << sales;

  DkimVerifyPeers verifiers;
  ASSERT_TRUE(verifiers.Start(zone)) << verifiers.Failure();
  const std::vector<std::string> expected = {"1", "1"};
  EXPECT_EQ(verifiers.Python({main, sales}), expected) << verifiers.Failure() << main << sales;
  EXPECT_EQ(verifiers.MailDkim({main, sales}), expected) << verifiers.Failure();
  EXPECT_EQ(verifiers.Opendkim({main, sales}), expected) << verifiers.Failure();
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 60000));
}

TEST_F(DkimProgramTest, SelfTestWritesASignedMessage) {
  const ChildExit exit = program.RunToEnd(120000, {"-testemailsecure"});
  ASSERT_TRUE(exit.exited && exit.code == 0) << program.Output();
  const std::string signedText = ReadTestFile(program.Path("data/dkimtest/signed.eml"));
  ASSERT_NE(signedText.find("DKIM-Signature:"), std::string::npos) << program.Output();
  const std::string output = program.Output();
  const size_t quote = output.find("TXT \"");
  ASSERT_NE(quote, std::string::npos) << output;
  const std::string record = output.substr(quote + 5, output.find('"', quote + 5) - quote - 5);
  DkimVerifyPeers verifiers;
  ASSERT_TRUE(verifiers.Start({{"testsel._domainkey.example.test", record}})) << verifiers.Failure();
  EXPECT_EQ(verifiers.Python({signedText}), std::vector<std::string>{"1"}) << verifiers.Failure();
}

// A message signed by python3-dkim with From signed once, its key served by dnsmasq:
// as signed it is taken; with a From added below the signed headers (which a reader may
// be shown instead of the signed one) the signature fails and the policy refuses it.
TEST_F(DkimProgramTest, AFromAddedBelowTheSignatureFailsIt) {
  DkimPeers peers;
  DkimTestKey key;
  ASSERT_EQ(peers.MakeKey("sel", "signer.example.test", 1024, &key), "");
  DnsmasqServer dns;
  ASSERT_TRUE(dns.Start({DkimTxtRecordOption("sel._domainkey.signer.example.test", DkimKeyRecordText(key))}))
      << dns.Failure();
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                  "domains=example.test\r\ndomainkeyenable=yes\r\ndomainkeypolicybadsig=Reject\r\n");
  settings += "[SMTPSender]\r\nmainswitch=no\r\ndnsserverlist=127.0.0.1:" + std::to_string(dns.Port()) +
              "\r\n[SpamBlocker]\r\nmainswitch=yes\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();

  const std::string message =
      "From: Ann <ann@signer.example.test>\r\nTo: bob@example.test\r\nSubject: figures\r\n"
      "Date: Mon, 1 Dec 2025 10:00:00 +0100\r\nMessage-ID: <figures@signer.example.test>\r\n\r\n"
      "The figures are attached.\r\n";
  const std::string signedText = peers.SignPython(message, key, "relaxed/relaxed", "rsa-sha256",
                                                  "\"h\": [\"From\", \"To\", \"Subject\", \"Date\"]");
  ASSERT_NE(signedText, "") << peers.LastError();
  std::string forged = signedText;
  forged.insert(forged.find("\r\n\r\n") + 2, "From: <mallory@signer.example.test>\r\n");
  const auto send = [&](const std::string& text) {
    const std::string file = stage.Join("message.eml");
    WriteTestFile(file, text);
    const ProgramRun run =
        RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
                    "client.example", "--from", "ann@signer.example.test", "--to", "bob@example.test", "--data",
                    "@" + file, "--timeout", "20"},
                   60000);
    return run.output + run.errors;
  };
  const std::string taken = send(signedText);
  EXPECT_NE(taken.find("<-  250 Message received: "), std::string::npos) << taken << program.LogText();
  const std::string refused = send(forged);
  EXPECT_NE(refused.find("<** 550 Message failed DKIM Policy processing"), std::string::npos)
      << refused << program.LogText();
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 60000));
}

}  // namespace
