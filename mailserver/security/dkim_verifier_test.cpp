// Tests of the DKIM verifier of received mail over the program's resolver: keys served
// as TXT records (a 2048-bit key spans several strings) by dnsmasq on loopback, the
// lookup pending until the key server answers and then the verdict, signatures of opendkim-testmsg and
// python3-dkim, tampering and revoked keys, the per-signature line and the status texts.
#include "mailserver/security/dkim_verifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "mailserver/security/testing/dkim_peers.h"
#include "mailserver/security/testing/dkim_verify_peers.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/dns/testing/scripted_dns_server.h"
#include "shared/platform/testing/scoped_current_folder.h"

namespace {

// The From line comes first, so in a copy with a signature header put in front, everything before
// "From:" is that header; the two-signature test cuts it out this way. The body word "attached" is
// the one the tampering case changes.
const std::string kMessage =
    "From: \"Alice Example\" <alice@example.test>\r\n"
    "To: bob@example.test\r\n"
    "Subject: minutes\r\n"
    "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
    "\r\n"
    "The minutes are attached.\r\n"
    "\r\n"
    "Regards\r\n";

// Feeds the message in one piece, then finishes, polling while a lookup waits.
struct Outcome {
  // The answer of the last Finish call, so it is still kDkimAwaitingLookup when the deadline ran
  // out.
  int32_t status = 0;
  // The verifier's resultText, which holds the author domain after a good verdict.
  std::string author;
  // The text of FormatSignatureResults, one "#n:" entry for each signature, joined by commas.
  std::string line;
};

// Takes a message through Start, ProcessChunk and repeated Finish calls, then reads the texts.
// Finish is the polling call: while the key is on its way it answers kDkimAwaitingLookup and may
// be called again on the same verifier.
Outcome VerifyReceived(const std::string& message) {
  CDkimVerifier verifier;
  verifier.Start();
  Outcome outcome;
  EXPECT_EQ(verifier.ProcessChunk(static_cast<int32_t>(message.size()), message.data()), 0);
  outcome.status = verifier.Finish();
  // The steady clock keeps the limit independent of changes to the system time; a lookup that
  // never ends fails the caller's status check instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (outcome.status == kDkimAwaitingLookup && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    outcome.status = verifier.Finish();
  }
  outcome.author = verifier.resultText.GetTextOrEmpty();
  CStr line;
  verifier.FormatSignatureResults(line);
  outcome.line = line.GetTextOrEmpty();
  return outcome;
}

class DkimVerifierTest : public ::testing::Test {
 protected:
  // MakeKey answers an empty string on success, so the comparison shows its error text on failure.
  // The two keys differ in size and selector, and "gone" is served with an empty p=, the form of a
  // revoked key.
  void SetUp() override {
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is a test peer (scripts/install-deps.sh)";
    ASSERT_EQ(peers.MakeKey("sel", "example.test", 2048, &key), "");
    ASSERT_EQ(peers.MakeKey("other", "example.test", 1024, &otherKey), "");
    ASSERT_TRUE(server.Start({DkimTxtRecordOption("sel._domainkey.example.test", DkimKeyRecordText(key)),
                              DkimTxtRecordOption("other._domainkey.example.test",
                                              DkimKeyRecordText(otherKey)),
                              "--txt-record=gone._domainkey.example.test,v=DKIM1; k=rsa; p="}))
        << server.Failure();
    auto servers = std::make_unique<CXSZList>();
    servers->AddCopy("127.0.0.1");
    DNSCreateResolver(nullptr, &servers);
    // The test server listens on a port of its own, so the resolver has to be pointed at it before
    // the first lookup.
    DNSGetResolver()->SetServerPort(server.Port());
  }
  void TearDown() override { DNSDeleteResolver(); }

  DkimPeers peers;
  DkimTestKey key;
  DkimTestKey otherKey;
  DnsmasqServer server;
  ScopedTestFolder folder;
  // Declared after folder because its initialiser reads folder.Path(). Members are destroyed in
  // reverse order, so this one goes before the folder does.
  ScopedCurrentFolder current{folder.Path()};
};

TEST_F(DkimVerifierTest, SignedMessagesVerifyWithKeysFromTheResolver) {
  const std::string opendkim = peers.SignOpendkim(kMessage, key);
  const std::string python = peers.SignPython(kMessage, key, "relaxed/relaxed", "rsa-sha256");
  ASSERT_FALSE(opendkim.empty() || python.empty()) << peers.LastError();

  Outcome outcome = VerifyReceived(opendkim);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.author, "example.test");
  EXPECT_EQ(outcome.line, "#1: Success");

  outcome = VerifyReceived(python);
  EXPECT_EQ(outcome.status, 0);
  outcome = VerifyReceived(ReplaceFirst(python, "attached", "lost"));
  // The overall status and the line tell different things: 12 is what MapEngineStatus makes of
  // DKIM_NO_VALID_SIGNATURES (-14), while the line keeps the signature's own code,
  // DKIM_BODY_HASH_MISMATCH (-15), which would map to -1.
  EXPECT_EQ(outcome.status, 12);
  EXPECT_EQ(outcome.line, "#1:DKIM_BODY_HASH_MISMATCH");

  // Two signatures: the first verifies, the second names a key that does not fit.
  const std::string header = python.substr(0, python.find("From:"));
  // The untouched signature header stays on top and its copy with s=other follows, just before
  // From:. Signature 2 therefore fetches the 1024-bit key, while its b= value was made with the
  // 2048-bit one.
  outcome = VerifyReceived(python.substr(0, header.size()) + ReplaceFirst(header, "s=sel", "s=other") +
                python.substr(header.size()));
  EXPECT_EQ(outcome.status, DKIM_RESULT_PARTIAL);
  EXPECT_EQ(outcome.line, "#1: Success,#2:DKIM_SIGNATURE_BAD");

  // A revoked key (empty p=), and a selector that has no record at all.
  EXPECT_EQ(VerifyReceived(ReplaceFirst(python, "s=sel", "s=gone")).line, "#1:DKIM_SELECTOR_KEY_REVOKED");
  outcome = VerifyReceived(ReplaceFirst(python, "s=sel", "s=absent"));
  // 3 is DKIM_RESULT_NEUTRAL: a key that cannot be found makes the result neutral rather than
  // failed, unlike the altered body above, which gives 12.
  EXPECT_EQ(outcome.status, 3) << "no signature failed in a counted way";
  EXPECT_EQ(outcome.line, "#1:DKIM_SELECTOR_DNS_PERM_FAILURE");

  outcome = VerifyReceived(kMessage);
  EXPECT_EQ(outcome.status, kDkimNoSignature);
  EXPECT_STREQ(DkimStatusName(outcome.status), "No signature available in message");

  // The test routine over a folder of messages, with random chunk boundaries.
  ScopedTestFolder messages;
  WriteTestFile(messages.Join("1.eml"), opendkim);
  WriteTestFile(messages.Join("2.eml"), python);
  TestDkimVerify(messages.Path().c_str());
  // Nothing is checked on these two calls except that they return, here for an empty folder path.
  TestDkimVerify("");
  // Repeated because the chunk boundaries change from run to run, and the verdict must not depend
  // on them.
  for (int run = 0; run < 5; run++) {
    EXPECT_EQ(VerifyDkimMessage(python.data(), static_cast<int32_t>(python.size())), 0);
  }
}

// A key server that holds its answer until the test opens the gate: the verifier must
// say "Awaiting lookup" while the answer is out, then give the verdict.
TEST(DkimVerifierPending, AwaitingLookupUntilTheKeyArrives) {
  DkimPeers peers;
  DkimTestKey key;
  ASSERT_EQ(peers.MakeKey("sel", "example.test", 2048, &key), "");
  const std::string message = peers.SignOpendkim(kMessage, key);
  ASSERT_FALSE(message.empty()) << peers.LastError();
  const std::string record = DkimKeyRecordText(key);
  // Set by the test thread and read in the server's handler, hence atomic. It is declared before
  // the server, as is record, so both outlive the handler that refers to them.
  std::atomic<bool> gate{false};
  ScriptedDNSServer server([&](ScriptedDNSServer& self, const std::string& query, bool) {
    // The wait is bounded at 10,000 sleeps of at least 1 ms, so the handler ends even if the test
    // never opens the gate.
    for (int waited = 0; !gate.load() && waited < 10000; waited++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const TestQuestion question = ReadTestQuestion(query);
    // A 2048-bit public key takes 392 base64 characters plus the tags, more than the 255 bytes one
    // TXT string can hold. It goes out in pieces of 200, 200 and the rest, which the resolver has
    // to join without gaps.
    self.Reply(TestReply(query)
                   .Answer(question.name, kDNSTypeTXT, 60,
                           TXTData({record.substr(0, 200), record.substr(200, 200), record.substr(400)}))
                   .Bytes());
  });
  ASSERT_TRUE(server.Start());
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  auto servers = std::make_unique<CXSZList>();
  servers->AddCopy("127.0.0.1");
  DNSCreateResolver(nullptr, &servers);
  DNSGetResolver()->SetServerPort(server.Port());

  CDkimVerifier verifier;
  verifier.Start();
  EXPECT_EQ(verifier.ProcessChunk(static_cast<int32_t>(message.size()), message.data()), 0)
      << "the body is taken while the key is on its way";
  EXPECT_EQ(verifier.Finish(), kDkimAwaitingLookup);
  // Asked twice on purpose: polling must not turn a pending lookup into a verdict.
  EXPECT_EQ(verifier.Finish(), kDkimAwaitingLookup);
  gate = true;
  int32_t status = kDkimAwaitingLookup;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while ((status = verifier.Finish()) == kDkimAwaitingLookup && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(verifier.resultText.GetTextOrEmpty(), "example.test");
  // There is no fixture here to do this. The ASSERT lines all stand before DNSCreateResolver, so
  // an early return cannot leave a resolver behind for the next test.
  DNSDeleteResolver();
}

TEST(DkimVerifier, StatesWithoutAnEngineAndTheTexts) {
  CDkimVerifier verifier;
  CStr line;
  // Before Start there is no engine to ask; after Start without any message the same call reports
  // a missing signature instead.
  EXPECT_EQ(verifier.FormatSignatureResults(line), kDkimNotInitialized);
  EXPECT_EQ(verifier.ProcessChunk(0, nullptr), 0);
  verifier.Start();
  EXPECT_EQ(verifier.FormatSignatureResults(line), kDkimNoSignature);
  // Sets the stored status directly to show that Finish hands back an earlier failure unchanged
  // and that only Reset clears it.
  verifier.status = 7;
  EXPECT_EQ(verifier.Finish(), 7) << "a failure stays";
  EXPECT_EQ(verifier.Reset(), 0);
  EXPECT_EQ(verifier.status, 0);

  // Pairs of engine code and verifier status. Both temporary lookup failures (-10 and -51) become
  // -2, "Awaiting lookup", and 1, which only says that the body is done, counts as success. Codes
  // without a mapping of their own, such as -15 and -21, give -1.
  const struct {
    int engine;
    int32_t status;
  } mapping[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 4}, {-10, -2}, {-51, -2}, {-23, 9},
                 {-3, 12}, {-14, 12}, {-13, 11}, {-11, 14}, {-8, 5}, {-6, 10}, {-2, 7},
                 {-15, -1}, {-21, -1}};
  for (const auto& m : mapping) EXPECT_EQ(CDkimVerifier::MapEngineStatus(m.engine), m.status) << m.engine;
  EXPECT_STREQ(DkimStatusName(-2), "Awaiting lookup");
  EXPECT_STREQ(DkimStatusName(4), "Success, but extra");
  EXPECT_STREQ(DkimStatusName(1), "Unknown Error");
  EXPECT_STREQ(DkimStatusName(-1), "Unknown Error");
}

}  // namespace
