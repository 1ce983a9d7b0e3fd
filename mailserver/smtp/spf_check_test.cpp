// Tests of the SPF sender check against records served by dnsmasq on loopback: a table
// of mechanisms, macros, include and redirect and the processing limits whose verdicts
// must agree with python3-spf and with spfquery.libspf2 (run in a namespace of its own),
// the evaluation resuming after pending lookups, nesting depth, macro expansion and
// address prefixes.
#include "mailserver/smtp/spf_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailserver/smtp/sender_check.h"
#include "mailserver/smtp/testing/spf_peers.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Builds the dnsmasq options that make up the test zone. SetUp serves them to our resolver and to
// python3-spf, and the same list goes to the libspf2 peer, so a changed record changes the answer
// for all three. Some names are left out on purpose: v1 to v3 under void.example.test and
// nothing.example.test have to be lookups that find nothing.
std::vector<std::string> ZoneRecords() {
  std::vector<std::string> records = {
      "--txt-record=ip.example.test,v=spf1 ip4:192.0.2.0/24 -all",
      "--txt-record=exact.example.test,v=spf1 ip4:192.0.2.1 ip4:198.51.100.0/24 -all",
      "--txt-record=a.example.test,v=spf1 a/24 -all",
      "--host-record=a.example.test,203.0.113.10",
      "--txt-record=mx.example.test,v=spf1 mx -all",
      "--mx-host=mx.example.test,mail.example.test,10",
      "--host-record=mail.example.test,203.0.113.25",
      "--txt-record=inc.example.test,v=spf1 include:ip.example.test ~all",
      "--txt-record=incneg.example.test,v=spf1 -include:ip.example.test ?all",
      "--txt-record=redir.example.test,v=spf1 redirect=ip.example.test",
      "--txt-record=exists.example.test,v=spf1 exists:%{ir}.%{v}._spf.%{d2} -all",
      "--host-record=77.2.0.192.in-addr._spf.example.test,127.0.0.2",
      "--txt-record=local.example.test,v=spf1 exists:%{l}.users.%{o} -all",
      "--host-record=alice.users.local.example.test,127.0.0.3",
      "--txt-record=soft.example.test,v=spf1 ~all",
      "--txt-record=neutral.example.test,v=spf1 ?all",
      "--txt-record=nomatch.example.test,v=spf1 ip4:10.0.0.1",
      "--txt-record=ptr.example.test,v=spf1 ptr -all",
      "--host-record=host.ptr.example.test,192.0.2.77",
      "--txt-record=ptrsub.example.test,v=spf1 ptr -all",
      "--host-record=ptrsub.example.test.evil.example.test,192.0.2.88",
      "--txt-record=void.example.test,v=spf1 a:v1.example.test a:v2.example.test "
      "a:v3.example.test -all",
      "--txt-record=junk.example.test,v=spf1 -all foo",
      "--txt-record=incmissing.example.test,v=spf1 include:nothing.example.test -all",
      "--txt-record=deny.example.test,v=spf1 default=deny",
  };
  // Eleven a terms are one more than kSPFMaxDNSTerms, so the eleventh must end the check before
  // -all is reached.
  std::string many = "--txt-record=many.example.test,v=spf1";
  for (int i = 1; i <= 11; i++) {
    many += " a:n" + std::to_string(i) + ".example.test";
    records.push_back("--host-record=n" + std::to_string(i) + ".example.test,198.18.0." +
                      std::to_string(i));
  }
  records.push_back(many + " -all");
  return records;
}

// Keeps the lines a check writes, with their kind and level.
class RecordingLog : public CLogFile {
 public:
  RecordingLog() : CLogFile("spf", false, false, false) {}
  // Stores the line in memory as "kind/level text", for example "3/5 :a@...", so a test can
  // compare all three parts with one string.
  void Write(int32_t kind, int32_t level, const char* text) override {
    lines.push_back(std::to_string(kind) + "/" + std::to_string(level) + " " + text);
  }
  std::vector<std::string> lines;
};

// Our outcome in the words of RFC 7208.
std::string ResultName(int status, int result) {
  // The two error statuses are decided first because the result says nothing about them; with
  // another status the result alone picks the word. The names below are indexed by the kSPF result
  // constants, so their order must follow 0 to 4.
  if (status == kSPFStatusBadRecord) return "permerror";
  if (status == kSPFStatusNoRecord) return "none";
  static const char* const kNames[] = {"pass", "fail", "softfail", "neutral", "none"};
  return result >= 0 && result <= 4 ? kNames[result] : "?";
}

// Gives each test its own dnsmasq and a newly created global resolver, so answers cached by one
// test cannot reach the next.
class SPFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is a test peer (scripts/install-deps.sh)";
    ASSERT_TRUE(server.Start(ZoneRecords())) << server.Failure();
    auto servers = std::make_unique<CXSZList>();
    servers->AddCopy("127.0.0.1");
    DNSCreateResolver(nullptr, &servers);
    // The resolver list holds only an address, so the port the test server listens on is set
    // separately, once the server has started and the resolver exists.
    DNSGetResolver()->SetServerPort(server.Port());
  }
  void TearDown() override { DNSDeleteResolver(); }

  // Runs one check to its end; *pending counts the calls that answered -2.
  std::string Check(const SpfQuery& query, int* pending = nullptr) {
    // A new object for each query keeps the state of an earlier evaluation out of this one.
    CSenderCheck check;
    check.clientIp.AssignCString(query.ip.c_str());
    check.helo.AssignCString(query.helo.c_str());
    check.sender.AssignCString(query.sender.c_str());
    // No result constant is -1, so a check that finishes without setting a result shows up as "?".
    int result = -1;
    int status = 0;
    // The bound is 3000 calls with 5 ms sleeps, at least 15 seconds, so a lost answer ends in a
    // failed comparison and not in a hung test.
    for (int calls = 0; calls < 3000; calls++) {
      status = check.Check(&result);
      if (status != kSPFStatusPending) break;
      // The counter is never reset here, so a caller can add up the waits of many queries.
      if (pending) ++*pending;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ResultName(status, result);
  }

  // Members are destroyed in reverse order: current goes before folder, whose path it was built
  // from, and the server goes last.
  DnsmasqServer server;
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
};

TEST_F(SPFTest, VerdictsAgreeWithPythonSpfAndLibspf2) {
  const char* kHelo = "helo.example.test";
  const struct {
    SpfQuery query;
    const char* expected;
    bool libspf2;  // libspf2 predates the void-lookup limit of RFC 7208
  } cases[] = {
      {{"192.0.2.77", "a@ip.example.test", kHelo}, "pass", true},
      {{"198.51.100.1", "a@ip.example.test", kHelo}, "fail", true},
      {{"192.0.2.1", "a@exact.example.test", kHelo}, "pass", true},
      {{"192.0.2.2", "a@exact.example.test", kHelo}, "fail", true},
      {{"198.51.100.9", "a@exact.example.test", kHelo}, "pass", true},
      {{"203.0.113.99", "a@a.example.test", kHelo}, "pass", true},
      {{"192.0.2.77", "a@a.example.test", kHelo}, "fail", true},
      {{"203.0.113.25", "a@mx.example.test", kHelo}, "pass", true},
      {{"203.0.113.26", "a@mx.example.test", kHelo}, "fail", true},
      {{"192.0.2.77", "a@inc.example.test", kHelo}, "pass", true},
      {{"198.51.100.1", "a@inc.example.test", kHelo}, "softfail", true},
      {{"192.0.2.77", "a@incneg.example.test", kHelo}, "fail", true},
      {{"198.51.100.1", "a@incneg.example.test", kHelo}, "neutral", true},
      {{"192.0.2.77", "a@redir.example.test", kHelo}, "pass", true},
      {{"198.51.100.1", "a@redir.example.test", kHelo}, "fail", true},
      {{"192.0.2.77", "a@exists.example.test", kHelo}, "pass", true},
      {{"192.0.2.78", "a@exists.example.test", kHelo}, "fail", true},
      {{"198.51.100.1", "alice@local.example.test", kHelo}, "pass", true},
      {{"198.51.100.1", "bob@local.example.test", kHelo}, "fail", true},
      {{"198.51.100.1", "a@soft.example.test", kHelo}, "softfail", true},
      {{"198.51.100.1", "a@neutral.example.test", kHelo}, "neutral", true},
      {{"198.51.100.1", "a@nomatch.example.test", kHelo}, "neutral", true},
      {{"192.0.2.77", "a@ptr.example.test", kHelo}, "pass", true},
      {{"203.0.113.10", "a@ptr.example.test", kHelo}, "fail", true},
      {{"192.0.2.88", "a@ptrsub.example.test", kHelo}, "fail", true},
      {{"192.0.2.77", "a@many.example.test", kHelo}, "permerror", true},
      {{"192.0.2.77", "a@void.example.test", kHelo}, "permerror", false},
      {{"192.0.2.77", "a@junk.example.test", kHelo}, "permerror", true},
      {{"192.0.2.77", "a@nothing.example.test", kHelo}, "none", true},
      {{"192.0.2.77", "", "ip.example.test"}, "pass", true},
  };
  std::vector<SpfQuery> queries;
  for (const auto& c : cases) queries.push_back(c.query);
  SpfPeers peers;
  // Each peer takes the whole batch and answers in query order, which lets the loop below pair
  // answers with cases by index; the size assertions guard that indexing.
  const std::vector<std::string> python = peers.PythonSpf(server.Port(), queries);
  ASSERT_EQ(python.size(), queries.size()) << peers.Failure();
  const std::vector<std::string> libspf2 = peers.Libspf2(ZoneRecords(), queries);
  ASSERT_EQ(libspf2.size(), queries.size())
      << peers.Failure() << " (the namespace could not be made, or spfquery is missing)";
  int pending = 0;
  for (size_t i = 0; i < queries.size(); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.query.sender + " from " + c.query.ip);
    EXPECT_EQ(Check(c.query, &pending), c.expected);
    EXPECT_EQ(python[i], c.expected) << "python3-spf";
    if (c.libspf2) {
      EXPECT_EQ(libspf2[i], c.expected) << "spfquery.libspf2";
    }
  }
  // Without a single pending answer the verdicts could all agree while the resume path was never
  // run.
  EXPECT_GT(pending, 0) << "answers came through the resolver's queue, not at once";
}

TEST_F(SPFTest, OwnRulesLoopbackNestingAndTheChain) {
  // An include whose target has no record gives "none" at the top, not a failure.
  int result = -1;
  EXPECT_EQ(RunSenderCheck("192.0.2.77", "", "a@incmissing.example.test", &result), 0);
  EXPECT_EQ(result, kSPFNone);
  // RFC 7208 does not define default=deny, so this case stays out of the table shared with the
  // peers.
  EXPECT_EQ(Check({"192.0.2.77", "a@deny.example.test", ""}), "fail");
  EXPECT_EQ(Check({"127.0.0.9", "a@ip.example.test", ""}), "pass");
  // Without a client address the outcome is none, even though the domain has a record.
  EXPECT_EQ(Check({"", "a@ip.example.test", ""}), "none");

  // Redirect is followed by a check of depth 10, not by one of depth 11.
  for (int depth : {10, 11}) {
    // Uses CSPFCheck directly because Evaluate takes the starting depth, which avoids needing a
    // chain of ten real redirects.
    CSPFCheck check;
    check.Reset();
    check.SetRequest("198.51.100.1", "", "redir.example.test", "a@redir.example.test");
    int status = kSPFStatusPending;
    for (int calls = 0; calls < 3000 && status == kSPFStatusPending; calls++) {
      status = check.Evaluate(depth, &result);
      if (status == kSPFStatusPending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status, 0);
    // At depth 10 the redirect reaches -all and fails. At 11 the status is still 0 but the result
    // is none; the fail left in the variable by the first round cannot satisfy that.
    EXPECT_EQ(result, depth == 10 ? kSPFFail : kSPFNone) << depth;
  }

  RecordingLog log;
  CSenderCheck check;
  // The log is declared before the check and so outlives it, and it is set before the first call
  // so that the first pending line is caught.
  check.SetLog(&log);
  check.clientIp.AssignCString("192.0.2.77");
  check.sender.AssignCString("a@inc.example.test");
  while (check.Check(&result) == kSPFStatusPending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Must be fatal, since front and back of an empty vector are undefined. Two lines mean at least
  // one wait and one final outcome.
  ASSERT_GE(log.lines.size(), 2u);
  // The text holds sender, client, status and result: -2 is pending and 3 is the neutral result
  // held until a term decides. The finished line adds the record text.
  EXPECT_EQ(log.lines.front(), "3/5 :a@inc.example.test:192.0.2.77:-2:3");
  EXPECT_EQ(log.lines.back(), "3/5 :a@inc.example.test:192.0.2.77:0:0:v=spf1 include:ip.example.test ~all");
  CStr chain;
  check.GetChainText(chain);
  EXPECT_STREQ(chain.GetTextOrEmpty(), "v=spf1 include:ip.example.test ~all")
      << "the finished include is gone from the chain";
  // Clear empties the inputs too, so a reused check needs its client address set again.
  check.Clear();
  EXPECT_EQ(check.clientIp.GetLength(), 0);

  testing::internal::CaptureStdout();
  const char* arguments[] = {"brindlowtarlen", "-testspf", "query", "a@ip.example.test", "198.51.100.1"};
  TestSPF(5, arguments);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " -> 0 1\n");
}

TEST(SPFMacros, ExpansionAndTransformers) {
  // No resolver is created here, which works because no case uses the "p" macro, the one that
  // waits for DNS.
  CSPFCheck check;
  check.Reset();
  check.SetRequest("192.0.2.77", "helo.example.test", "mail.example.test", "first-last@mail.example.test");
  // Reversal comes before the count, which keeps the rightmost parts: "%{d2r}" turns
  // mail.example.test into test.example.mail and keeps example.mail. A delimiter such as "-"
  // splits the value and dots rejoin it. Malformed text still returns 0: an unknown letter or a
  // stray percent keeps what came before it, and an unclosed brace leaves nothing.
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%{ir}.%{v}._spf.%{d2}", "77.2.0.192.in-addr._spf.example.test"},
      {"%{d}", "mail.example.test"},
      {"%{d1}", "test"},
      {"%{dr}", "test.example.mail"},
      {"%{d2r}", "example.mail"},
      {"%{i1r}", "192"},
      {"%{l}", "first-last"},
      {"%{l-}", "first.last"},
      {"%{l1-}", "last"},
      {"%{o}", "mail.example.test"},
      {"%{s}", "first-last@mail.example.test"},
      {"%{h}", "helo.example.test"},
      {"a%%b%_c%-d", "a%b c%20d"},
      {"x.%{q}.y", "x."},
      {"x.%{d", ""},
      {"x%ay", "x"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(check.ExpandMacros(c.text, out), 0);
    EXPECT_EQ(out, c.expanded) << c.text;
  }
}

TEST(SPFMacros, AddressPrefixes) {
  // At 22 bits the third octets 2 and 3 both mask to 0 and match; at 24 they differ. A length over
  // 32 must not make different addresses equal. Zero bits matches two valid addresses, yet an
  // empty text fails even then, so parsing has to be checked before the prefix.
  const struct {
    const char* a;
    const char* b;
    int bits;
    bool match;
  } cases[] = {
      {"192.0.2.1", "192.0.2.200", 24, true},  {"192.0.2.1", "192.0.3.1", 24, false},
      {"192.0.2.1", "192.0.3.1", 22, true},    {"192.0.2.1", "192.0.2.1", 32, true},
      {"192.0.2.1", "192.0.2.2", 40, false},   {"10.0.0.1", "192.0.2.2", 0, true},
      {"", "192.0.2.2", 0, false},             {"192.0.2.1", "not an address", 8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CSPFCheck::MatchIPPrefix(c.a, c.b, c.bits), c.match) << c.a << " " << c.b << "/" << c.bits;
  }
}

}  // namespace
