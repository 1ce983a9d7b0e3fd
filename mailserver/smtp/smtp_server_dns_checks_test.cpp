// The sender checks of the SMTP server on loopback, with the DNS lists and SPF records
// answered by dnsmasq: a listed client refused at MAIL FROM with the list's reply, an
// unlisted one accepted and its outcomes recorded on the stored e-mail, SPF failures
// rejected or marked as the settings say, a MAIL FROM that waits for a held answer and
// then decides, and LAN clients that are not checked; after the data, the SPF check of the
// message's From and the client lists of a gateway's clients (named in the headers),
// whose refusal stores nothing; the SPF log of every check step.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/testing/dnsbl_loopback_lookup.h"
#include "mailserver/smtp/testing/smtp_store_fixture.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/dnsmasq_server.h"

namespace {

class SMTPSenderChecksTest : public SMTPStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SMTPStoreTest::SetUp());
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is a test peer (scripts/install-deps.sh)";
    ASSERT_TRUE(dns.Start({"--txt-record=spf.example.test,v=spf1 ip4:192.0.2.0/24 -all",
                           "--host-record=1.0.0.127.block.example.test,127.0.0.2",
                           "--host-record=1.0.0.127.slow.example.test,127.0.0.2",
                           "--host-record=1.0.0.127.mark.example.test,127.0.0.2",
                           "--host-record=9.113.0.203.block.example.test,127.0.0.2"}))
        << dns.Failure();
    dnsblTestPort = dns.Port();
    auto servers = std::make_unique<CXSZList>();
    servers->AddCopy("127.0.0.1");
    DNSCreateResolver(nullptr, &servers);
    DNSGetResolver()->SetServerPort(dns.Port());
    server.checkLoopback = true;
    server.listLookup = DNSBLLoopbackLookup;
  }
  void TearDown() override {
    dnsblHoldSlowNames = false;
    SMTPStoreTest::TearDown();
    DNSDeleteResolver();
  }
  // Starts the server with the settings; its client lists ask dnsmasq. No client is a
  // relay client.
  void StartChecks(const std::string& settings) {
    ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nallowedrelayip=192.0.2.1\n" + settings +
                                  "[SpamBlocker]\nmainswitch=yes\n"));
  }
  // A whole message after an admitted sender; the reply to its end.
  static std::string Send(SMTPClient& client) {
    EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
    EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
    return client.Ask("From: ann@spf.example.test\r\nSubject: hi\r\n\r\nbody\r\n.");
  }
  bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

  DnsmasqServer dns;
};

TEST_F(SMTPSenderChecksTest, ClientListsDecideAtMailFrom) {
  const struct {
    const char* name;
    const char* settings;
    const char* reply;
    const char* dnsl;  // the stored e-mail's "DNSL" and "DNSLaction" properties
    const char* action;
  } cases[] = {
      {"a listed client is refused", "dnslreject=block.example.test\n",
       "554 Service unavailable; IP [127.0.0.1] blocked using block.example.test\r\n", nullptr, nullptr},
      {"an unlisted client is accepted", "dnslreject=clean.example.test\n", "250 Sender <ann@spf.example.test> Ok\r\n",
       "", ""},
      {"a marking list accepts and marks", "dnslmark=mark.example.test\n",
       "250 Sender <ann@spf.example.test> Ok\r\n", "mark.example.test", "mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartChecks(c.settings));
    SMTPClient client;
    client.Connect(port);
    client.Ask("EHLO client.example");
    EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), c.reply);
    EXPECT_TRUE(LogHas("DNSL checking IP 127.0.0.1")) << LogText();
    if (c.dnsl == nullptr) {
      EXPECT_TRUE(LogHas("DNSL rejected IP '127.0.0.1' (block.example.test)")) << LogText();
      // The refused sender is forgotten: no transaction is open.
      EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "503 No sender specified\r\n");
      continue;
    }
    EXPECT_EQ(Send(client).rfind("250 Message received: ", 0), 0u);
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_STREQ(stored[0]->GetProperty("DNSL") ? stored[0]->GetProperty("DNSL") : "", c.dnsl);
    EXPECT_STREQ(stored[0]->GetProperty("DNSLaction") ? stored[0]->GetProperty("DNSLaction") : "", c.action);
    for (const auto& file : std::filesystem::directory_iterator(inFolder)) std::filesystem::remove(file.path());
  }
}

TEST_F(SMTPSenderChecksTest, SPFFailureIsRejectedOrMarkedAsConfigured) {
  server.checkedClientIP = "203.0.113.5";  // outside the sender domain's SPF record
  ASSERT_NO_FATAL_FAILURE(StartChecks("spfenable=yes\nspffailaction=Reject\n"));
  SMTPClient client;
  client.Connect(port);
  client.Ask("EHLO client.example");
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"),
            "550 5.7.1 SPF SMTP Sender: check failed for IP 203.0.113.5\r\n");
  EXPECT_TRUE(LogHas("SPF SMTP Sender check rejected sender 'ann@spf.example.test': [203.0.113.5]: Failed, rejected"))
      << LogText();
  // A sender the SPF check is told to skip passes unchecked.
  ASSERT_NO_FATAL_FAILURE(StartChecks("spfenable=yes\nspffailaction=Reject\nspfskipaddr=ann@spf.example.test\n"));
  client.Connect(port);
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), "250 Sender <ann@spf.example.test> Ok\r\n");

  // Marked only: accepted, and the outcome travels with the stored e-mail.
  ASSERT_NO_FATAL_FAILURE(StartChecks("spfenable=yes\nspffailaction=Block\n"));
  client.Connect(port);
  client.Ask("EHLO client.example");
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), "250 Sender <ann@spf.example.test> Ok\r\n");
  EXPECT_EQ(Send(client).rfind("250 Message received: ", 0), 0u);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_STREQ(stored[0]->GetProperty("spf"), "Failed, blocked");
  EXPECT_STREQ(stored[0]->GetProperty("spfaction"), "block");

  // A client inside the record passes.
  server.checkedClientIP = "192.0.2.7";
  client.Connect(port);
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), "250 Sender <ann@spf.example.test> Ok\r\n");
  EXPECT_TRUE(LogHas("SPF SMTP Sender check accepted sender 'ann@spf.example.test': Pass")) << LogText();
}

TEST_F(SMTPSenderChecksTest, MailFromWaitsForAHeldAnswerThenDecides) {
  dnsblHoldSlowNames = true;
  ASSERT_NO_FATAL_FAILURE(StartChecks("dnslreject=slow.example.test\n"));
  RawClient client(port);
  std::string greeting;
  for (int tries = 0; tries < 500 && greeting.find("\r\n") == std::string::npos; ++tries) greeting += client.Read(10);
  client.Send("MAIL FROM:<ann@spf.example.test>\r\n");
  for (int tries = 0; tries < 500 && !LogHas("DNSL checking IP 127.0.0.1"); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(LogHas("DNSL checking IP 127.0.0.1")) << LogText();
  // The lookup is held: the server keeps the client waiting (and stays responsive).
  std::string early;
  for (int tries = 0; tries < 20; ++tries) early += client.Read(10);
  EXPECT_EQ(early, "");
  dnsblHoldSlowNames = false;
  std::string reply;
  for (int tries = 0; tries < 500 && reply.find("\r\n") == std::string::npos; ++tries) reply += client.Read(10);
  EXPECT_EQ(reply, "554 Service unavailable; IP [127.0.0.1] blocked using slow.example.test\r\n");
}

TEST_F(SMTPSenderChecksTest, LANClientsAreNotChecked) {
  server.checkLoopback = false;
  ASSERT_NO_FATAL_FAILURE(StartChecks("dnslreject=block.example.test\n"));
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), "250 Sender <ann@spf.example.test> Ok\r\n");
  EXPECT_FALSE(LogHas("DNSL checking IP")) << LogText();
  EXPECT_TRUE(LogHas("Not checking IP as client 127.0.0.1 is a LAN IP address")) << LogText();
}

}  // namespace

namespace {

TEST_F(SMTPSenderChecksTest, MimeFromIsSPFCheckedAfterTheData) {
  server.checkedClientIP = "203.0.113.5";  // outside the From domain's SPF record
  const struct {
    const char* name;
    const char* settings;
    const char* spf;  // the stored e-mail's "spf" and "spfaction"; null: refused
    const char* action;
  } cases[] = {
      {"a failing From is refused", "spfmimefrom=yes\nspffailaction=Reject\n", nullptr, nullptr},
      {"a failing From is marked", "spfmimefrom=yes\nspffailaction=Block\n", "Failed, blocked", "block"},
      // Only the envelope sender is tested, whose domain has no record.
      {"without the switch", "spfmimefrom=no\nspffailaction=Reject\n", "Norecord", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartChecks(std::string("spfenable=yes\n") + c.settings));
    SMTPClient client;
    client.Connect(port);
    client.Ask("EHLO client.example");
    EXPECT_EQ(client.Ask("MAIL FROM:<ann@nospf.example.test>"), "250 Sender <ann@nospf.example.test> Ok\r\n");
    const std::string reply = Send(client);
    if (c.spf == nullptr) {
      EXPECT_EQ(reply, "550 5.7.1 SPF MIME From: check failed for IP 203.0.113.5\r\n");
      EXPECT_TRUE(LogHas("SPF checking From ann@spf.example.test")) << LogText();
      EXPECT_TRUE(Stored().empty());
      EXPECT_TRUE(Files(recvFolder).empty());
      // The session goes on: the client may start again.
      EXPECT_EQ(client.Ask("MAIL FROM:<ann@nospf.example.test>"), "250 Sender <ann@nospf.example.test> Ok\r\n");
      continue;
    }
    EXPECT_EQ(reply.rfind("250 Message received: ", 0), 0u) << reply;
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_STREQ(stored[0]->GetProperty("spf"), c.spf);
    EXPECT_STREQ(stored[0]->GetProperty("spfaction"), c.action);
    for (const auto& file : std::filesystem::directory_iterator(inFolder)) std::filesystem::remove(file.path());
  }
}

TEST_F(SMTPSenderChecksTest, GatewayClientListedInTheHeadersIsRefusedAfterTheData) {
  // The gateway 127.0.0.1 hands on its clients' mail; their address is in the headers.
  ASSERT_NO_FATAL_FAILURE(StartChecks("ipmime=yes\nipmimelist=127.0.0.1\ndnslreject=block.example.test\n"));
  SMTPClient client;
  client.Connect(port);
  client.Ask("EHLO gateway.example");
  const std::string listed =
      "Received: from pc.example ([203.0.113.9]) by gateway.example; Sun, 13 Dec 2026 10:00:00 +0000\r\n"
      "From: ann@spf.example.test\r\nSubject: hi\r\n\r\nbody\r\n.";
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), "250 Sender <ann@spf.example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
  EXPECT_EQ(client.Ask(listed), "554 Service unavailable; IP [203.0.113.9] blocked using block.example.test\r\n");
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(Files(recvFolder).empty());

  // The next message, from an unlisted client of the gateway, is taken.
  std::string clean = listed;
  clean.replace(clean.find("203.0.113.9"), 11, "198.51.100.7");
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), "250 Sender <ann@spf.example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
  EXPECT_EQ(client.Ask(clean).rfind("250 Message received: ", 0), 0u);
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_TRUE(LogHas("DNSL accepted IP 198.51.100.7") || LogHas("DNSL checking IP 198.51.100.7")) << LogText();
}

TEST_F(SMTPSenderChecksTest, SPFDebugWritesEveryCheckStepToTheSPFLog) {
  server.checkedClientIP = "203.0.113.5";
  ASSERT_NO_FATAL_FAILURE(StartChecks("spfenable=yes\nspfdebug=yes\n"));
  SMTPClient client;
  client.Connect(port);
  client.Ask("EHLO client.example");
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@spf.example.test>"), "250 Sender <ann@spf.example.test> Ok\r\n");
  Stop();
  ASSERT_NE(server.GetSPFLog(), nullptr);
  server.GetSPFLog()->Flush(true);
  const std::string text = ReadTestFile("logs/spf.log");
  // HELO, sender, client IP, status, result (1: fail) and the record.
  EXPECT_NE(text.find(" client.example:ann@spf.example.test:203.0.113.5:0:1:v=spf1 ip4:192.0.2.0/24 -all\r\n"),
            std::string::npos)
      << text;
  ASSERT_NO_FATAL_FAILURE(StartChecks("spfenable=yes\nspfdebug=no\n"));
  EXPECT_EQ(server.GetSPFLog(), nullptr);
}

}  // namespace
