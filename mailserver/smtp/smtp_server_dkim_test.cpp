// The DKIM verdict of the SMTP server on loopback: messages signed by python3-dkim with a
// key that dnsmasq serves are stored as verified; a tampered body, an unsigned message
// from a domain that must sign, and a signer whose key lookup never answers end as the
// policies and the bounded wait say, and a refused message leaves no file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "mailserver/security/testing/dkim_peers.h"
#include "mailserver/smtp/testing/smtp_store_fixture.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_resolver.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/socket/socket.h"

namespace {

constexpr char kMessage[] =
    "From: Ann <ann@signer.example.test>\r\nTo: bob@example.test\r\nSubject: hi\r\n"
    "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n\r\nHello Bob,\r\nthe figures are attached.\r\n";

class SMTPDkimTest : public SMTPStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SMTPStoreTest::SetUp());
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is a test peer (scripts/install-deps.sh)";
    ASSERT_EQ(peers.MakeKey("sel", "signer.example.test", 1024, &key), "");
    // A TXT string holds at most 255 bytes: the record goes in pieces (dnsmasq splits at
    // commas), which the resolver joins again.
    std::string record = DkimKeyRecordText(key);
    std::string pieces;
    for (size_t at = 0; at < record.size(); at += 200) pieces += (at > 0 ? "," : "") + record.substr(at, 200);
    ASSERT_TRUE(dns.Start({"--txt-record=sel._domainkey.signer.example.test," + pieces})) << dns.Failure();
    auto servers = std::make_unique<CXSZList>();
    servers->AddCopy("127.0.0.1");
    DNSCreateResolver(nullptr, &servers);
    DNSGetResolver()->SetServerPort(dns.Port());
  }
  void TearDown() override {
    SMTPStoreTest::TearDown();
    DNSDeleteResolver();
  }
  void StartDkim(const std::string& settings) {
    ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\ndomainkeyenable=yes\n" + settings +
                                  "[SpamBlocker]\nmainswitch=yes\n"));
  }
  std::string Signed(const std::string& message, const std::string& canonicalization = "relaxed/relaxed") {
    const std::string text = peers.SignPython(message, key, canonicalization, "rsa-sha256");
    EXPECT_NE(text, "") << peers.LastError();
    return text;
  }
  // One transaction carrying the message; the reply to its end.
  std::string Deliver(const std::string& message) {
    SMTPClient client;
    client.Connect(port);
    client.Ask("EHLO client.example");
    EXPECT_EQ(client.Ask("MAIL FROM:<ann@signer.example.test>"), "250 Sender <ann@signer.example.test> Ok\r\n");
    EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
    EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
    return client.Ask(message + ".");
  }
  static std::string Property(CQueuedEmail& email, const char* name) {
    const char* value = email.GetProperty(name);
    return value != nullptr ? value : "(none)";
  }
  bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

  DkimPeers peers;
  DkimTestKey key;
  DnsmasqServer dns;
};

TEST_F(SMTPDkimTest, VerdictMarksOrRefusesAsThePoliciesSay) {
  const std::string good = Signed(kMessage);
  const std::string simple = Signed(kMessage, "simple/simple");
  const std::string tampered = ReplaceFirst(good, "figures", "invoices");
  const struct {
    const char* name;
    const char* settings;
    std::string message;
    const char* dk;  // null: refused
    const char* action;
    const char* reason;  // the start of "dkreason"
  } cases[] = {
      // In the detail log level the reason carries the signatures' results.
      {"signed relaxed", "loglevel=Debug\n", good, "verified", "none", "Signature verified [#1: Success]"},
      {"signed simple", "", simple, "verified", "none", "Signature verified"},
      {"tampered body, policy accepts", "", tampered, "failed", "none", "none"},
      {"tampered body, policy blocks", "domainkeypolicybadsig=Block\n", tampered, "failed", "block",
       "Invalid signature"},
      // Kept for the administrator as the first refused file of the server's run.
      {"tampered body, policy refuses", "domainkeypolicybadsig=Reject\ndomainkeydebug=yes\n", tampered, nullptr,
       nullptr, nullptr},
      {"unsigned", "domainkeypolicyrequired=Reject\n", kMessage, "error", "none", "no signature"},
      {"unsigned from a domain that must sign",
       "domainkeypolicyrequired=Reject\ndomainkeyrequiredomains=Signer.Example.Test\n", kMessage, nullptr,
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartDkim(c.settings));
    const std::string reply = Deliver(c.message);
    if (c.dk == nullptr) {
      EXPECT_EQ(reply.rfind("550 Message failed DKIM Policy processing: ", 0), 0u) << reply;
      EXPECT_TRUE(Stored().empty());
      EXPECT_TRUE(Files(recvFolder).empty());
      EXPECT_TRUE(LogHas("Rejected email (DKIM signer.example.test:")) << LogText();
      const bool kept = std::string(c.settings).find("domainkeydebug=yes") != std::string::npos;
      EXPECT_EQ(ReadTestFile("trash/domainkeyfailed0.eml").find("the invoices are attached") != std::string::npos,
                kept);
      std::filesystem::remove_all("trash");
      continue;
    }
    ASSERT_EQ(reply.rfind("250 Message received: ", 0), 0u) << reply << LogText();
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Property(*stored[0], "dk"), c.dk);
    EXPECT_EQ(Property(*stored[0], "dkaction"), c.action);
    EXPECT_EQ(Property(*stored[0], "dkreason").rfind(c.reason, 0), 0u) << Property(*stored[0], "dkreason");
    EXPECT_EQ(Property(*stored[0], "dkdomain"), "signer.example.test");
    // The message is stored as it came, signature and all.
    EXPECT_EQ(stored[0]->FindHeaderLine(15, "DKIM-Signature:") != nullptr, c.message != kMessage);
    for (const auto& file : std::filesystem::directory_iterator(inFolder)) std::filesystem::remove(file.path());
  }
}

// The relay's DNS servers serve the server's key lookups too, also while the relay is
// switched off (its settings are then never read by the relay itself).
TEST_F(SMTPDkimTest, KeysComeFromTheRelaysDNSServersWhileTheRelayIsOff) {
  const std::string good = Signed(kMessage);
  DNSDeleteResolver();
  DNSCreateResolver(nullptr, nullptr);  // the system's servers, which know no test key
  ASSERT_NO_FATAL_FAILURE(StartDkim("[SMTPSender]\nmainswitch=no\ndnsserverlist=127.0.0.1:" +
                                    std::to_string(dns.Port()) + "\n"));
  ASSERT_EQ(Deliver(good).rfind("250 Message received: ", 0), 0u) << LogText();
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(Property(*stored[0], "dk"), "verified");
}

TEST_F(SMTPDkimTest, AKeyLookupThatNeverAnswersEndsWithTheBoundedWait) {
  const std::string good = Signed(kMessage);
  // A name server that takes the questions and never answers.
  CSocket silent;
  ASSERT_EQ(silent.Create(0, kSocketDatagram), kNetOk);
  ASSERT_EQ(silent.Bind("127.0.0.1", 0), kNetOk);
  SocketAddress address;
  silent.GetLocalName(&address);
  DNSGetResolver()->SetServerPort(SocketAddressPort(address));
  server.SetDkimLookupWait(std::chrono::milliseconds(300));
  ASSERT_NO_FATAL_FAILURE(StartDkim("domainkeypolicybadsig=Reject\ndomainkeypolicynokey=Reject\n"));
  const auto began = std::chrono::steady_clock::now();
  const std::string reply = Deliver(good);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  ASSERT_EQ(reply.rfind("250 Message received: ", 0), 0u) << reply << LogText();
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(Property(*stored[0], "dk"), "noresource");
  EXPECT_EQ(Property(*stored[0], "dkaction"), "none");
  EXPECT_EQ(Property(*stored[0], "dkreason").rfind("DNS failure/no resource", 0), 0u);
  EXPECT_TRUE(LogHas("DKIM error looking up required DNS records, accepted email")) << LogText();
}

}  // namespace
