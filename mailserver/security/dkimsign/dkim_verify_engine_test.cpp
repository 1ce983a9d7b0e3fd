// Tests of the DKIM engine: messages signed by opendkim-testmsg and python3-dkim verify
// here, tampering fails, and every verdict agrees with python3-dkim's dkim.verify on the
// same message and zone; key records, pending lookups, the author policy, the intake of
// awkward line ends and the status names. Keys are served by a lookup callback over an
// in-memory zone; the DNS path is tested with the verifier (dkim_verifier_test.cpp).
#include "mailserver/security/dkimsign/dkim_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mailserver/security/dkimsign/dkim_engine_base.h"
#include "mailserver/security/testing/dkim_peers.h"

namespace {

// The zone the lookup callback answers from; names in it answer "not there yet" as
// often as pendingAnswers says.
std::map<std::string, std::string> zone;
// Spent by ZoneLookup, which serves key and policy lookups alike, so the first lookup of an
// existing name uses up an answer, whichever kind it is.
int pendingAnswers = 0;
// Counts each call, also for absent names. SetUp does not reset it, so a test that checks it must
// zero it first.
int lookupCount = 0;

// Return values are the callback's contract: 0 with the record in buffer, 1 for pending, 2 for no
// such name. Absence is tested before pendingAnswers, so a missing name answers 2 at once and uses
// up no pending answer.
int ZoneLookup(const char* name, char* buffer, int32_t size) {
  lookupCount++;
  auto found = zone.find(name);
  if (found == zone.end()) return 2;
  if (pendingAnswers > 0) {
    pendingAnswers--;
    return 1;
  }
  // A record longer than the buffer is cut to size - 1 characters and still ends in a zero byte.
  snprintf(buffer, static_cast<size_t>(size), "%s", found->second.c_str());
  return 0;
}

// Holds copies, so a test can compare verdicts after Verify has freed the context they came from.
struct Verdict {
  int process = 0;
  int result = 0;
  std::vector<int> statuses;
  std::string author;
};

// The braces zero the remaining options, so policy checks, the optional Subject, body length
// limits and saved canonical data are off until a test sets them. The policy callback is filled in
// already, so setting checkPolicy is enough to consult the zone.
DkimVerifyOptions DefaultOptions() {
  DkimVerifyOptions options{};
  options.selectorLookup = ZoneLookup;
  options.policyLookup = ZoneLookup;
  return options;
}

// Feeds the message in pieces of `piece` bytes (0: all at once) and asks for results
// until no lookup is pending.
Verdict Verify(const std::string& message, size_t piece = 0,
               DkimVerifyOptions options = DefaultOptions()) {
  Verdict verdict;
  DkimContext context{};
  EXPECT_EQ(DkimEngineVerifyInit(&context, &options), 0);
  // A step longer than the message makes the loop below run once; std::min then cuts the piece to
  // the real length.
  if (piece == 0) piece = message.size() + 1;
  // Feeding stops at the first nonzero answer, which stays in verdict.process. Ten bytes in pieces
  // of four go in as 4, 4 and 2.
  for (size_t at = 0; at < message.size() && verdict.process == 0; at += piece) {
    verdict.process = DkimEngineVerifyProcess(&context, message.data() + at,
                                              static_cast<int32_t>(std::min(piece, message.size() - at)));
  }
  // Asking for results again repeats a pending lookup, so this loop uses up pendingAnswers. The
  // bound keeps a lookup that never completes from hanging the test; the temporary failure is then
  // the result.
  for (int tries = 0; tries < 10; tries++) {
    verdict.result = DkimEngineVerifyResults(&context);
    if (verdict.result != DKIM_SELECTOR_DNS_TEMP_FAILURE && verdict.result != DKIM_ADSP_TEMP_FAILURE) break;
  }
  int32_t count = 0;
  DkimSignatureDetail* details = nullptr;
  char policy[kDkimLookupBufferSize];
  EXPECT_EQ(DkimEngineVerifyGetDetails(&context, &count, &details, policy), 0);
  // Statuses and author are copied before DkimEngineVerifyFree below, because the engine keeps the
  // details and the author domain in its own members.
  for (int32_t i = 0; i < count; i++) verdict.statuses.push_back(details[i].status);
  verdict.author = DkimEngineVerifyGetAuthorDomain(&context);
  EXPECT_EQ(DkimEngineVerifyFree(&context), 0);
  return verdict;
}

// A marker for the case table, not an engine result: either DKIM_RESULT_NEUTRAL or
// DKIM_NO_VALID_SIGNATURES will do. It must differ from the real codes used in that table.
constexpr int kNotVerified = 100;

// The body is shaped to tell the canonical forms apart: relaxed turns its second line into "
// spaced line", simple keeps it, and both drop the two empty lines at the end. Tests rely on the
// exact text: they replace "quarterly" and "Body line", search for the From line and cut the last
// six bytes.
const std::string kMessage =
    "From: Alice <alice@example.test>\r\n"
    "To: bob@example.test\r\n"
    "Subject: quarterly figures\r\n"
    "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <1@example.test>\r\n"
    "\r\n"
    "Body line one\r\n"
    "  spaced \t line   \r\n"
    "\r\n"
    "last line\r\n"
    "\r\n"
    "\r\n";

// Keys are made once for the suite and shared, while the zone is rebuilt before each test. A test
// may therefore change or erase records freely, but must leave the keys alone.
class DkimPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers = new DkimPeers();
    // The first error text is kept and the second key is then not attempted. SetUp asserts on the
    // text, so each test reports the cause instead of failing later on an empty key.
    failure = peers->MakeKey("sel", "example.test", 2048, &key);
    if (failure.empty()) failure = peers->MakeKey("old", "example.test", 1024, &oldKey);
  }
  static void TearDownTestSuite() { delete peers; }
  void SetUp() override {
    ASSERT_EQ(failure, "");
    zone = {{"sel._domainkey.example.test", DkimKeyRecordText(key)},
            {"old._domainkey.example.test", DkimKeyRecordText(oldKey)}};
    pendingAnswers = 0;
  }

  static DkimPeers* peers;
  static DkimTestKey key;
  static DkimTestKey oldKey;
  static std::string failure;
};
DkimPeers* DkimPeerTest::peers = nullptr;
DkimTestKey DkimPeerTest::key;
DkimTestKey DkimPeerTest::oldKey;
std::string DkimPeerTest::failure;

// Crosses six signed messages with four variants, and feeds each variant both whole and bytewise.
// The peer's verdict is compared too, so a mistake shared by expectation and engine would still
// show up.
TEST_F(DkimPeerTest, SignedByPeersVerifyAndTamperingFailsAsPythonDkimSays) {
  struct Signed {
    const char* signer;
    std::string message;
  };
  // Six bytes are the three CRLF pairs at the end, so the body stops right after "last line" and
  // the engine must finish a line that has no line end.
  const std::string unterminated = kMessage.substr(0, kMessage.size() - 6);  // "last line"
  std::vector<Signed> signedMessages = {
      {"opendkim-testmsg rsa-sha1 relaxed/simple", peers->SignOpendkim(kMessage, key)},
      {"dkim.sign rsa-sha256 relaxed/relaxed",
       peers->SignPython(kMessage, key, "relaxed/relaxed", "rsa-sha256")},
      {"dkim.sign rsa-sha256 simple/simple",
       peers->SignPython(kMessage, key, "simple/simple", "rsa-sha256")},
      {"dkim.sign rsa-sha1 simple/relaxed 1024-bit key",
       peers->SignPython(kMessage, oldKey, "simple/relaxed", "rsa-sha1")},
      {"dkim.sign relaxed/relaxed, last line without CRLF",
       peers->SignPython(unterminated, key, "relaxed/relaxed", "rsa-sha256")},
      {"dkim.sign simple/simple, empty body",
       peers->SignPython(kMessage.substr(0, kMessage.find("\r\n\r\n") + 4), key, "simple/simple",
                         "rsa-sha256")},
  };
  for (const Signed& entry : signedMessages) {
    SCOPED_TRACE(entry.signer);
    ASSERT_FALSE(entry.message.empty()) << peers->LastError();
    const struct {
      const char* change;
      std::string message;
      int expected;
    } cases[] = {
        {"intact", entry.message, DKIM_RESULT_OK},
        {"subject changed", ReplaceFirst(entry.message, "quarterly", "Quarterly"), DKIM_NO_VALID_SIGNATURES},
        {"body changed", ReplaceFirst(entry.message, "Body line", "Body lime"), DKIM_NO_VALID_SIGNATURES},
        // Unsigned (-18) where "From" is signed once, a broken signature where the signer
        // listed it twice (python3-dkim does): either way not verified.
        {"From added above", "From: mallory@example.test\r\n" + entry.message, kNotVerified},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.change);
      // The message with an empty body has no "Body line" to replace, so that variant equals the
      // intact message and would verify.
      if (c.message == entry.message && c.expected != DKIM_RESULT_OK) continue;  // nothing to change
      const Verdict whole = Verify(c.message);
      if (c.expected == kNotVerified) {
        EXPECT_TRUE(whole.result == DKIM_RESULT_NEUTRAL || whole.result == DKIM_NO_VALID_SIGNATURES)
            << whole.result;
      } else {
        EXPECT_EQ(whole.result, c.expected);
      }
      // Single bytes split each CRLF, folded header and the empty line before the body across
      // calls, so this fails if the intake loses state between two Process calls.
      const Verdict bytewise = Verify(c.message, 1);
      EXPECT_EQ(bytewise.result, whole.result) << "one byte at a time";
      EXPECT_EQ(bytewise.statuses, whole.statuses);
      // python3-dkim does not insist that every From header is signed, so the added From
      // header is only our own verdict.
      if (std::string(c.change) != "From added above") {
        EXPECT_EQ(peers->PythonVerify(c.message, zone), whole.result == DKIM_RESULT_OK ? 1 : 0)
            << peers->LastError();
      }
    }
    EXPECT_EQ(Verify(entry.message).author, "example.test");
  }
}

// The same signed message is checked against changing key records, so a differing status can come
// from the record alone. Rows with rfc6376 false are those where the engine is stricter than the
// peer, and the peer is not asked there.
TEST_F(DkimPeerTest, KeyRecords) {
  const std::string message = peers->SignPython(kMessage, key, "relaxed/relaxed", "rsa-sha256");
  ASSERT_FALSE(message.empty()) << peers->LastError();
  const struct {
    const char* name;
    std::string record;
    int status;
    bool rfc6376;  // python3-dkim checks only what RFC 6376 demands of a key record
  } cases[] = {
      {"revoked (empty p=)", "v=DKIM1; k=rsa; p=", DKIM_SELECTOR_KEY_REVOKED, true},
      {"p= before v=", "p=" + key.publicKey + "; v=DKIM1", DKIM_SELECTOR_INVALID, false},
      {"k= not rsa", "v=DKIM1; k=ed25519; p=" + key.publicKey, DKIM_SELECTOR_INVALID, true},
      {"h= excludes sha256", "v=DKIM1; h=sha1; p=" + key.publicKey, DKIM_SELECTOR_ALGORITHM_MISMATCH, false},
      {"not a key", "v=DKIM1; p=bm90IGEga2V5", DKIM_SELECTOR_PUBLIC_KEY_INVALID, true},
      {"other key", DkimKeyRecordText(oldKey), DKIM_SIGNATURE_BAD, true},
      {"granularity", "g=bob; p=" + key.publicKey, DKIM_SELECTOR_GRANULARITY_MISMATCH, false},
      {"service other than email", "s=tlsrpt; p=" + key.publicKey, DKIM_SELECTOR_INVALID, false},
      {"testing key, other key", "t=y; p=" + oldKey.publicKey, DKIM_SIGNATURE_BAD_BUT_TESTING, true},
      {"tags without v=", "t=s; p=" + key.publicKey, DKIM_RESULT_OK, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zone["sel._domainkey.example.test"] = c.record;
    const Verdict verdict = Verify(message);
    // Must stop the test on failure, since the next line indexes the first status.
    ASSERT_EQ(verdict.statuses.size(), 1u);
    EXPECT_EQ(verdict.statuses[0], c.status);
    if (!c.rfc6376) continue;
    EXPECT_EQ(peers->PythonVerify(message, zone), c.status == DKIM_RESULT_OK ? 1 : 0)
        << peers->LastError();
  }
  // With the name gone the callback answers 2, which is a permanent failure; an answer of 1 would
  // have given the temporary one.
  zone.erase("sel._domainkey.example.test");
  EXPECT_EQ(Verify(message).statuses, std::vector<int>{DKIM_SELECTOR_DNS_PERM_FAILURE});
}

TEST_F(DkimPeerTest, PendingKeyLookupGivesPendingThenTheVerdict) {
  const std::string message = peers->SignOpendkim(kMessage, key);
  ASSERT_FALSE(message.empty()) << peers->LastError();
  DkimVerifyOptions options = DefaultOptions();
  DkimContext context{};
  ASSERT_EQ(DkimEngineVerifyInit(&context, &options), 0);
  // Two pending answers are spent by the lookup during Process and the one in the first Results
  // call. The second Results call makes the third lookup, which gets the record, hence the count
  // of 3 below.
  pendingAnswers = 2;
  lookupCount = 0;
  EXPECT_EQ(DkimEngineVerifyProcess(&context, message.data(), static_cast<int32_t>(message.size())), 0)
      << "the whole body is taken while the key is on its way";
  EXPECT_EQ(DkimEngineVerifyResults(&context), DKIM_SELECTOR_DNS_TEMP_FAILURE);
  EXPECT_EQ(DkimEngineVerifyResults(&context), DKIM_RESULT_OK);
  EXPECT_EQ(lookupCount, 3);
  EXPECT_EQ(DkimEngineVerifyFree(&context), 0);
}

TEST_F(DkimPeerTest, SignaturesTogetherAndTheAuthorPolicy) {
  const std::string good = peers->SignPython(kMessage, key, "relaxed/relaxed", "rsa-sha256");
  ASSERT_FALSE(good.empty()) << peers->LastError();
  // The signer puts its signature on top, so the text before the original From line is the
  // complete DKIM-Signature header with its line end, ready to be stacked.
  const std::string header = good.substr(0, good.find("From: Alice"));
  // A second signature whose key is another one: the first verifies, the second fails.
  const std::string twoSignatures = ReplaceFirst(header, "s=sel", "s=old") + good;
  Verdict verdict = Verify(twoSignatures);
  EXPECT_EQ(verdict.result, DKIM_RESULT_PARTIAL);
  // Statuses follow the order of the headers in the message: the altered copy was put on top, so
  // its failure comes first. One good and one bad signature together make DKIM_RESULT_PARTIAL.
  EXPECT_EQ(verdict.statuses, (std::vector<int>{DKIM_SIGNATURE_BAD, DKIM_RESULT_OK}));

  // Eleven signatures: only the first ten are looked at.
  std::string eleven;
  for (int i = 0; i < 11; i++) eleven += header;
  EXPECT_EQ(Verify(eleven + kMessage).statuses.size(), 10u);

  // The author domain is a subdomain of the signer's, or unrelated: verified all the same
  // while no policy is asked.
  for (const char* author : {"alice@mail.example.test", "alice@elsewhere.test"}) {
    // The From address is replaced before signing, so the signature is valid for the changed
    // header while the signing domain remains example.test.
    const std::string message =
        peers->SignPython(ReplaceFirst(kMessage, "alice@example.test", author), key, "relaxed/relaxed",
                          "rsa-sha256");
    verdict = Verify(message);
    EXPECT_EQ(verdict.result, DKIM_RESULT_OK) << author;
    // The author domain comes from the From header, not from the signature. Six characters are the
    // "alice@" in front, so the first round expects "mail.example.test".
    EXPECT_EQ(verdict.author, std::string(author).substr(6));
  }

  // No verified signature and an author domain that publishes "discardable".
  DkimVerifyOptions options = DefaultOptions();
  options.checkPolicy = 1;
  // The policy name is "_adsp._domainkey." followed by the author domain, here example.test.
  zone["_adsp._domainkey.example.test"] = "dkim=discardable";
  const std::string broken = ReplaceFirst(good, "Body line", "Body lime");
  EXPECT_EQ(Verify(broken, 0, options).result, DKIM_FAIL);
  EXPECT_EQ(Verify(kMessage, 0, options).result, DKIM_FAIL) << "unsigned mail from that domain";
  // "unknown" makes no demand on unsigned mail, so the results fall back to what they are without
  // a policy, and a broken signature is again told apart from none.
  zone["_adsp._domainkey.example.test"] = "dkim=unknown";
  EXPECT_EQ(Verify(broken, 0, options).result, DKIM_NO_VALID_SIGNATURES);
  EXPECT_EQ(Verify(kMessage, 0, options).result, DKIM_NO_SIGNATURES);
  // A pending policy lookup: pending first, then the verdict.
  zone["_adsp._domainkey.example.test"] = "dkim=all";
  // The message is unsigned, so no key lookup takes place and the single pending answer goes to
  // the policy lookup.
  pendingAnswers = 1;
  DkimContext context{};
  // The calls are made by hand because Verify asks again until nothing is pending and would hide
  // the temporary failure.
  ASSERT_EQ(DkimEngineVerifyInit(&context, &options), 0);
  DkimEngineVerifyProcess(&context, kMessage.data(), static_cast<int32_t>(kMessage.size()));
  EXPECT_EQ(DkimEngineVerifyResults(&context), DKIM_ADSP_TEMP_FAILURE);
  EXPECT_EQ(DkimEngineVerifyResults(&context), DKIM_FAIL);
  char policy[kDkimLookupBufferSize];
  // Starts at -1 so that a call which leaves count untouched cannot pass for one that reports zero
  // signatures.
  int32_t count = -1;
  DkimSignatureDetail* details = nullptr;
  DkimEngineVerifyGetDetails(&context, &count, &details, policy);
  EXPECT_STREQ(policy, "dkim=all");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(details, nullptr);
  DkimEngineVerifyFree(&context);
}

TEST_F(DkimPeerTest, SignedHeaderRules) {
  // Two From headers with "From" signed once: the upper one is not covered.
  const std::string twoFrom = "From: eve@example.test\r\n" + kMessage;
  const std::string once = peers->SignPython(twoFrom, key, "relaxed/relaxed", "rsa-sha256",
                                             "\"h\": [\"From\", \"Subject\"]");
  const std::string twice = peers->SignPython(twoFrom, key, "relaxed/relaxed", "rsa-sha256",
                                              "\"h\": [\"From\", \"From\", \"Subject\"]");
  // Leaves out Subject, which the engine demands by default, and names a header the message does
  // not have. The two effects are separated below by setting subjectOptional.
  const std::string noSubject = peers->SignPython(kMessage, key, "relaxed/relaxed", "rsa-sha256",
                                                  "\"h\": [\"From\", \"To\", \"X-Absent\"]");
  const std::string limited = peers->SignPython(kMessage, key, "relaxed/relaxed", "rsa-sha256",
                                                "\"l\": true");
  ASSERT_FALSE(once.empty() || twice.empty() || noSubject.empty() || limited.empty())
      << peers->LastError();
  EXPECT_EQ(Verify(once).statuses, std::vector<int>{DKIM_UNSIGNED_FROM});
  // A From the signature does not cover fails the message: a reader may be shown it.
  EXPECT_EQ(Verify(once).result, DKIM_NO_VALID_SIGNATURES);
  EXPECT_EQ(Verify(twice).statuses, std::vector<int>{DKIM_RESULT_OK});
  EXPECT_EQ(Verify(noSubject).statuses, std::vector<int>{DKIM_BAD_SYNTAX});
  // A signature rejected for its form leaves the message neutral, unlike the uncovered From above,
  // which counts as a failure.
  EXPECT_EQ(Verify(noSubject).result, DKIM_RESULT_NEUTRAL);
  DkimVerifyOptions options = DefaultOptions();
  options.subjectOptional = 1;
  EXPECT_EQ(Verify(noSubject, 0, options).statuses, std::vector<int>{DKIM_RESULT_OK})
      << "h= naming a header the message lacks hashes nothing for it";
  // With l= honoured, text added after the signed length is extra, not a failure.
  options.honorBodyLength = 1;
  // The relaxed body is 15 + 14 + 2 + 11 = 42 bytes long when signed, its empty lines at the end
  // dropped. With text behind them those two lines count again, so 2 + 2 + 10 = 14 bytes lie
  // beyond the signed length.
  EXPECT_EQ(Verify(limited + "appended\r\n", 0, options).statuses,
            std::vector<int>{DKIM_RESULT_OK_EXTRA_BODY});
  // By default l= is not honoured: the whole body is hashed and the added line changes the hash.
  EXPECT_EQ(Verify(limited + "appended\r\n").statuses, std::vector<int>{DKIM_BODY_HASH_MISMATCH});
}

TEST_F(DkimPeerTest, DetailsKeepTheCanonicalHeaderData) {
  const std::string message = peers->SignPython(kMessage, key, "relaxed/simple", "rsa-sha256",
                                                "\"h\": [\"From\", \"Subject\"]");
  ASSERT_FALSE(message.empty()) << peers->LastError();
  DkimVerifyOptions options = DefaultOptions();
  options.saveCanonicalizedData = 1;
  DkimContext context{};
  ASSERT_EQ(DkimEngineVerifyInit(&context, &options), 0);
  DkimEngineVerifyProcess(&context, message.data(), static_cast<int32_t>(message.size()));
  EXPECT_EQ(DkimEngineVerifyResults(&context), DKIM_RESULT_OK);
  int32_t count = 0;
  DkimSignatureDetail* details = nullptr;
  // A null policy buffer is passed by a caller that does not want the policy record.
  DkimEngineVerifyGetDetails(&context, &count, &details, nullptr);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(details[0].domain, "example.test");
  EXPECT_STREQ(details[0].identityDomain, "example.test");
  EXPECT_EQ(std::string(details[0].header).rfind("DKIM-Signature:", 0), 0u);
  const std::string data = details[0].canonicalizedData;
  // The signed headers stand in the order of h=, with lower-case names and no blank after the
  // colon, and the signature header itself comes last. Calling rfind with position 0 tests for a
  // prefix.
  EXPECT_EQ(data.rfind("from:Alice <alice@example.test>\r\nsubject:quarterly figures\r\ndkim-signature:", 0), 0u)
      << data;
  EXPECT_EQ(data.find("Body line"), std::string::npos) << "a version-1 signature keeps its body apart";
  DkimEngineVerifyFree(&context);
}

TEST(DkimSignatureTags, ParseFailures) {
  // The zone is global and may still hold records of earlier tests. Emptied, it answers 2 for each
  // key, so DKIM_SELECTOR_DNS_PERM_FAILURE below shows that a signature passed parsing and got as
  // far as its key lookup.
  zone.clear();
  // Well-formed apart from its made-up hash and signature values, so each case fails for the one
  // tag it changes or adds. Subject must stay in h=, or the missing Subject would give
  // DKIM_BAD_SYNTAX in its place.
  const std::string head = "DKIM-Signature: v=1; a=rsa-sha256; d=example.test; s=sel; h=From:Subject; bh=AAAA; b=AAAA";
  // Time tags are seconds since 1970: x=1000 is long past and counts as expired, while
  // x=4000000000 lies ahead and is bad syntax because it precedes its t=5000000000.
  const struct {
    std::string header;
    int status;
  } cases[] = {
      {head + "; i=joe@other.test", DKIM_BAD_SYNTAX},
      {head + "; i=joe@sub.example.test", DKIM_SELECTOR_DNS_PERM_FAILURE},
      {ReplaceFirst(head, "v=1", "v=2"), DKIM_STAT_INCOMPAT},
      {ReplaceFirst(head, "rsa-sha256", "ed25519-sha256"), DKIM_BAD_SYNTAX},
      {head + "; x=1000", DKIM_SIGNATURE_EXPIRED},
      {head + "; t=5000000000; x=4000000000", DKIM_BAD_SYNTAX},
      {head + "; q=txt", DKIM_BAD_SYNTAX},
      {head + "; d=again.test", DKIM_BAD_SYNTAX},
      {head + "; c=relaxed/strange", DKIM_BAD_SYNTAX},
      {ReplaceFirst(head, "; bh=AAAA", ""), DKIM_BAD_SYNTAX},
      {head + "; z=\x01", DKIM_BAD_SYNTAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(Verify(c.header + "\r\nFrom: a@example.test\r\n\r\nbody\r\n").statuses,
              std::vector<int>{c.status});
  }
}

// Records what the intake hands to the engines.
class RecordingEngine : public CDkimEngineBase {
 public:
  std::vector<std::string> events;

 protected:
  int ProcessHeaders() override {
    std::string joined;
    // Brackets make the header borders visible, so a folded header can be told from two separate
    // ones.
    for (const std::string& header : Headers()) joined += "[" + header + "]";
    events.push_back("headers " + joined);
    return 0;
  }
  int ProcessBody(const char* line, int32_t length, bool endOfData) override {
    // The text is built from pointer and length, without relying on a zero byte behind the line.
    events.push_back(std::string(endOfData ? "last " : "line ") + std::string(line, static_cast<size_t>(length)));
    return 0;
  }
};

// Just CRLF ends a line here; a lone CR or LF stays inside it. A continuation line with no header
// before it is dropped. Without an empty line after the headers the end is still reported with an
// empty last line, but a message that stops right after that empty line yields no body event.
TEST(DkimEngineIntake, LinesHeadersAndTheEndOfTheMessage) {
  const struct {
    std::string message;
    std::vector<std::string> events;
  } cases[] = {
      {"A: 1\r\n\tmore\r\nB: x\ny\r\n\r\nbody\rline\r\nend",
       {"headers [A: 1\r\n\tmore][B: x\ny]", "line body\rline", "last end"}},
      {"\tstray\r\nA: 1\r\n", {"headers [A: 1]", "last "}},
      {"A: 1", {"headers [A: 1]", "last "}},
      {"A: 1\r\n\r\n", {"headers [A: 1]"}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {c.message.size(), size_t{1}}) {
      RecordingEngine engine;
      for (size_t at = 0; at < c.message.size(); at += piece) {
        engine.Process(c.message.data() + at, static_cast<int32_t>(std::min(piece, c.message.size() - at)));
      }
      // Needed before comparing: whether "end" is a complete last line is known once the input is
      // declared finished.
      engine.ProcessFinal();
      EXPECT_EQ(engine.events, c.events) << c.message << " in pieces of " << piece;
    }
  }
}

// Relaxed keeps one space between words, while the form without whitespace joins "A b" and the
// fold to "Abc". In the body helpers a leading run shrinks to one space and a trailing run
// disappears.
TEST(DkimCanonicalForms, HeadersAndBodyLines) {
  std::string out;
  DkimRelaxHeader("SubJect \t:  A  b\r\n\tc \t", out);
  EXPECT_EQ(out, "subject:A b c");
  out.clear();
  DkimNoWspHeader("SubJect : A b\r\n c", out);
  EXPECT_EQ(out, "subject:Abc");
  out.clear();
  DkimCompactWhitespace("  a \t b  ", out);
  EXPECT_EQ(out, " a b");
  out.clear();
  DkimRemoveWhitespace(" a \t b ", out);
  EXPECT_EQ(out, "ab");
}

TEST(DkimEngineEntryPoints, ContextsAndNames) {
  DkimContext unbound{};
  EXPECT_EQ(DkimEngineVerifyProcess(&unbound, "x", 1), DKIM_INVALID_CONTEXT);
  EXPECT_EQ(DkimEngineVerifyResults(nullptr), DKIM_INVALID_CONTEXT);
  EXPECT_EQ(DkimEngineVerifyGetAuthorDomain(&unbound), nullptr);
  // The right tag alone is not enough: with 1 in the second field and no engine pointer the verify
  // call still refuses the context.
  DkimContext signing{kDkimContextTag, 1, nullptr};
  EXPECT_EQ(DkimEngineVerifyProcess(&signing, "x", 1), DKIM_INVALID_CONTEXT);
  EXPECT_STREQ(DkimEngineVersion(), "1.0.21");
  // Three kinds of answer are pinned down: a name, "Unknown" (0, 1 and -54) and a null pointer
  // (-19, -25 and -51). Code that prints the result must allow for the null pointer.
  const struct {
    int code;
    const char* name;
  } names[] = {{0, "Unknown"}, {1, "Unknown"}, {-54, "Unknown"}, {-19, nullptr}, {-25, nullptr},
               {-51, nullptr}, {-20, "DKIM_OUT_OF_MEMORY"}, {-1, "DKIM_FAIL"},
               {-24, "DKIM_BUFFER_TOO_SMALL"}, {-18, "DKIM_UNSIGNED_FROM"}};
  for (const auto& n : names) {
    if (n.name == nullptr) {
      EXPECT_EQ(DkimEngineErrorString(n.code), nullptr) << n.code;
    } else {
      EXPECT_STREQ(DkimEngineErrorString(n.code), n.name) << n.code;
    }
  }
}

}  // namespace
