// Tests of CDNSResolver against a real DNS server (dnsmasq on a loopback port): every
// lookup kind compared with what dig reads from the same server, the TCP fall-back for a
// large record, the negative cache times, host demotion, the roots file and the query log.
#include "shared/net/dns/dns_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/threads/single_lock.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/dns/testing/poll_lookup.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs the resolver against a live dnsmasq and compares its answers with what dig reads from the
// same server. One server, started with the records of DnsmasqRecords, serves the whole suite,
// while each test makes its own resolvers through MakeResolver, with empty caches and a roots file
// in a test folder. Lookups are polled until the workers have an answer; the helpers bring dig's
// output and the resolver's lists into the same form. Cache times are read straight from the
// worker's entry, against a clock that the tests supply.
std::atomic<TimeValue> resolverNow{2000000};
// Nothing in these tests moves resolverNow, so waiting for a poll does not age the cache entries.
TimeValue ResolverClock() { return resolverNow.load(); }

// Five strings of 201 characters, 1005 in all: more than the 512 bytes of a classic UDP reply,
// which brings in the TCP fall-back.
std::string BigRecordText() {
  std::string text;
  for (int index = 0; index < 5; index++) text += std::string(200, 'k') + std::to_string(index);
  return text;
}

// The set holds one case for each rule under test: two MX hosts of equal preference, an exchange
// that is a loopback address, a host without MX records, two TXT records on one name and two PTR
// names for one address.
std::vector<std::string> DnsmasqRecords() {
  std::string big;
  for (int index = 0; index < 5; index++) {
    // The same pieces as in BigRecordText, parted by commas, at which dnsmasq splits a record into
    // strings. A single TXT string holds at most 255 bytes, so 1005 characters cannot go in as
    // one. Both functions have to change together.
    big += std::string(index > 0 ? "," : "") + std::string(200, 'k') + std::to_string(index);
  }
  return {"--local-ttl=3600",
          "--mx-host=example.test,mxa.example.test,10",
          "--mx-host=example.test,mxb.example.test,10",
          "--mx-host=example.test,backup.example.test,20",
          "--mx-host=single.example.test,only.example.test,5",
          "--mx-host=loop.example.test,127.0.0.1,10",
          "--txt-record=example.test,v=spf1 ,ip4:192.0.2.0/24 -all",
          "--txt-record=example.test,other=1",
          "--txt-record=sel._domainkey.example.test,v=DKIM1; k=rsa; ,p=MIGfMA0GCSqGSIb3",
          "--txt-record=big._domainkey.example.test," + big,
          "--host-record=host.example.test,192.0.2.1",
          "--host-record=nomx.example.test,192.0.2.2",
          "--ptr-record=5.2.0.192.in-addr.arpa,a.example.test",
          "--ptr-record=5.2.0.192.in-addr.arpa,b.example.test"};
}

// dig's "+short" lines; TXT lines become their strings joined.
std::vector<std::string> DigLines(const std::string& output, bool txt) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.empty()) continue;
    if (!txt) {
      lines.push_back(line);
      continue;
    }
    std::string joined;
    bool inside = false;
    for (char c : line) {
      // Keeps what stands between quotes and drops the quotes and the blanks between strings: "ab"
      // "cd" becomes abcd, the joined form the resolver returns.
      if (c == '"') {
        inside = !inside;
      } else if (inside) {
        joined += c;
      }
    }
    lines.push_back(joined);
  }
  return lines;
}

// dig's MX lines as host names (no final dot) in the order our list must have: by
// preference, equal preferences in the server's order.
std::vector<std::string> DigMXHosts(const std::string& output) {
  std::vector<std::pair<int, std::string>> entries;
  // A line reads like "10 mxa.example.test.": the preference, then the host.
  for (const std::string& line : DigLines(output, false)) {
    std::istringstream fields(line);
    int preference = 0;
    std::string host;
    fields >> preference >> host;
    if (!host.empty() && host.back() == '.') host.pop_back();
    entries.emplace_back(preference, host);
  }
  // The sort has to be stable: mxa and mxb share preference 10, and a plain sort could swap them
  // against the server's order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> hosts;
  for (const auto& entry : entries) hosts.push_back(entry.second);
  return hosts;
}

// A null list gives an empty vector, so a lookup that set no list can be compared like the others.
std::vector<std::string> ListOf(const std::unique_ptr<CSZList>& list) {
  std::vector<std::string> items;
  for (int32_t index = 0; list && index < list->GetCount(); index++) items.push_back(list->GetAt(index));
  return items;
}

// The time to live the cache gave the entry of a key (its expiry minus now); callers allow
// one second, since the clock may tick between the store and the read.
TimeValue CachedTimeToLive(CDNSResolver& resolver, const char* key) {
  // key is the full cache key, prefix included, such as "__a__.host.example.test"; the bare host
  // name would look for an MX entry.
  CDNSLookupWorker* worker = resolver.GetWorker(key);
  CSingleLock guard(worker->GetLock(), 1);
  CLookupEntry* entry = worker->FindEntry(key);
  // -1 stands for an entry that is absent or not yet done, so it cannot pass for one of the
  // expected times.
  return entry != nullptr && entry->done ? entry->expiry - resolver.Now() : -1;
}

// Shares one dnsmasq process among the tests, as its records do not change. A failed start is kept
// in startFailure and reported by SetUp, so each test fails with the cause.
class DNSResolverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!IsDnsmasqInstalled()) return;
    server = new DnsmasqServer();
    if (!server->Start(DnsmasqRecords())) {
      // The reason is read before the server object that holds it is deleted.
      startFailure = server->Failure();
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // A fatal failure here keeps the test body from running, so the tests can use server without a
  // null check.
  void SetUp() override {
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
    ASSERT_NE(server, nullptr) << startFailure;
  }

  // List, port and clock are set before Init, because Init writes the roots file from the list and
  // starts the workers that use all three.
  std::unique_ptr<CDNSResolver> MakeResolver(std::vector<const char*> servers = {"127.0.0.1"}) {
    auto resolver = std::make_unique<CDNSResolver>();
    auto list = std::make_unique<CXSZList>();
    for (const char* text : servers) list->AddCopy(text);
    // With an empty vector no list is handed over at all, which is the "no servers" case. {""}
    // differs: it sets a list with one empty entry.
    if (!servers.empty()) resolver->SetServers(std::move(list));
    resolver->SetServerPort(server->Port());
    resolver->SetClock(ResolverClock);
    // The argument is a path prefix, not a folder: "test" leads to a roots file named
    // "testmxroots".
    resolver->Init(folder.Join("test").c_str());
    return resolver;
  }

  static DnsmasqServer* server;
  static inline std::string startFailure;
  ScopedTestFolder folder;
};

DnsmasqServer* DNSResolverTest::server = nullptr;

TEST_F(DNSResolverTest, EveryKindAnswersWhatDigReads) {
  auto resolver = MakeResolver();
  CStr out;

  std::unique_ptr<CSZList> hosts;
  // The resolver is new and its cache empty, so the first call can do no more than queue the
  // question.
  EXPECT_EQ(resolver->LookupMX("example.test", hosts, 0), kDNSWaiting);
  EXPECT_EQ(PollLookup([&] { return resolver->LookupMX("example.test", hosts, 0); }), kDNSFound);
  EXPECT_EQ(ListOf(hosts), DigMXHosts(server->Dig("example.test", "MX")));
  // Checked apart from dig: backup has preference 20 against 10 for the others and must come last.
  EXPECT_EQ(ListOf(hosts).back(), "backup.example.test");

  EXPECT_EQ(PollLookup([&] { return resolver->LookupA("host.example.test", out); }), kDNSFound);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()), DigLines(server->Dig("host.example.test", "A"), false)[0]);

  const std::vector<std::string> txt = DigLines(server->Dig("example.test", "TXT"), true);
  ASSERT_EQ(txt.size(), 2u);
  EXPECT_EQ(PollLookup([&] { return resolver->LookupTXT("example.test", out); }), kDNSFound);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()), txt[0]) << "the first TXT record only";
  EXPECT_EQ(PollLookup([&] { return resolver->LookupSPF("example.test", out); }), kDNSFound);
  // The record is stored as two strings, "v=spf1 " and the rest, so this also shows that they are
  // joined with nothing added between them.
  EXPECT_STREQ(out.GetTextOrEmpty(), "v=spf1 ip4:192.0.2.0/24 -all");

  EXPECT_EQ(PollLookup([&] { return resolver->LookupDKIMKey("sel", "example.test", out); }), kDNSFound);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            DigLines(server->Dig("sel._domainkey.example.test", "TXT"), true)[0]);

  // No PTR record is listed for this address; dnsmasq derives the answer from the host record.
  EXPECT_EQ(PollLookup([&] { return resolver->LookupPTRForIP("192.0.2.1", out); }), kDNSFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "host.example.test");
  const std::vector<std::string> names = DigLines(server->Dig("5.2.0.192.in-addr.arpa", "PTR"), false);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(PollLookup([&] { return resolver->LookupPTRForIP("192.0.2.5", out); }), kDNSFound);
  // Built from dig's output, so the order of the two names is not assumed. The substr drops the
  // final full stop of the second name, while the first keeps its own before the comma.
  EXPECT_EQ(std::string(out.GetTextOrEmpty()),
            names[0] + "," + names[1].substr(0, names[1].size() - 1))
      << "only the last name loses its full stop";
}

// The two paths are Query, used for the DKIM key, and LookupTXTDirect, used for TXT.
TEST_F(DNSResolverTest, ALargeRecordComesOverTCPOnBothPaths) {
  auto resolver = MakeResolver();
  const std::vector<std::string> dig = DigLines(server->Dig("big._domainkey.example.test", "TXT"), true);
  ASSERT_EQ(dig.size(), 1u);
  // Proves first that the server really serves the full record, so a later mismatch points to the
  // resolver.
  ASSERT_EQ(dig[0], BigRecordText());
  CStr out;
  EXPECT_EQ(PollLookup([&] { return resolver->LookupDKIMKey("big", "example.test", out); }), kDNSFound);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()), dig[0]);
  EXPECT_EQ(PollLookup([&] { return resolver->LookupTXT("big._domainkey.example.test", out); }), kDNSFound);
  EXPECT_EQ(std::string(out.GetTextOrEmpty()), dig[0]);
}

TEST_F(DNSResolverTest, FailuresGetTheirNegativeTimeToLive) {
  auto resolver = MakeResolver();
  std::unique_ptr<CSZList> hosts;
  CStr out;
  // An exchange of 127.0.0.1 is dropped; nothing is left: 300 s.
  EXPECT_EQ(PollLookup([&] { return resolver->LookupMX("loop.example.test", hosts, 0); }), kDNSFailure);
  // The reply itself parsed well, so the last step's result is kDNSFound with an empty list, which
  // NegativeResult stores for 300 s.
  EXPECT_NEAR(CachedTimeToLive(*resolver, "loop.example.test"), 300, 1);
  // A name without MX records: an empty answer, 600 s.
  EXPECT_EQ(PollLookup([&] { return resolver->LookupMX("nomx.example.test", hosts, 0); }), kDNSFailure);
  EXPECT_NEAR(CachedTimeToLive(*resolver, "nomx.example.test"), 600, 1);
  // A name that does not exist: an empty found result for the A lookup, 600 s.
  EXPECT_EQ(PollLookup([&] { return resolver->LookupA("nothere.example.test", out); }), kDNSEmptyResponse);
  // The name error has become kDNSNothingOfKind in Query, hence 600 s and an empty result instead
  // of a failure.
  EXPECT_NEAR(CachedTimeToLive(*resolver, "__a__.nothere.example.test"), 600, 1);
  // A found answer keeps the record's own TTL.
  EXPECT_EQ(PollLookup([&] { return resolver->LookupA("host.example.test", out); }), kDNSFound);
  // 3600 comes from the server's --local-ttl option; Resolve's starting value would have shown as
  // 1800.
  EXPECT_NEAR(CachedTimeToLive(*resolver, "__a__.host.example.test"), 3600, 1);
  // Empty and null names are refused before a key is built, so these calls fail at once and need
  // no polling.
  EXPECT_EQ(resolver->LookupA("", out), kDNSFailure);
  EXPECT_EQ(resolver->LookupMX(nullptr, hosts, 0), kDNSFailure);
  EXPECT_EQ(resolver->LookupDKIMKey("sel", "", out), kDNSFailure);
}

TEST_F(DNSResolverTest, SynchronousMXAsksAtOnceAndSkipsDeadServers) {
  // The first server does not exist (nothing listens on 127.0.0.2 at this port).
  auto resolver = MakeResolver({"127.0.0.2", "127.0.0.1"});
  std::unique_ptr<CSZList> hosts;
  // A single call without polling: the query runs on this thread, and the failed exchange with the
  // first server leads on to the second.
  EXPECT_EQ(resolver->LookupMX("example.test", hosts, 1), kDNSFound);
  EXPECT_EQ(ListOf(hosts), DigMXHosts(server->Dig("example.test", "MX")));
  std::unique_ptr<CSZList> none;
  // The second server answers, but its one host is dropped, which the synchronous path reports as
  // kDNSInvalid; the list passed in stays null.
  EXPECT_EQ(resolver->LookupMX("loop.example.test", none, 1), kDNSInvalid);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DNSResolverTest, DemotingAHostMovesItToTheEnd) {
  auto resolver = MakeResolver();
  std::unique_ptr<CSZList> hosts;
  ASSERT_EQ(PollLookup([&] { return resolver->LookupMX("example.test", hosts, 0); }), kDNSFound);
  const std::vector<std::string> original = ListOf(hosts);
  ASSERT_EQ(original.size(), 3u);

  // Three calls that must change nothing: the host is already last, is not in the list, or matches
  // a line just in part, such as "mxa".
  resolver->DemoteCachedValue("example.test", original.back().c_str());
  resolver->DemoteCachedValue("example.test", "unknown.example.test");
  resolver->DemoteCachedValue("EXAMPLE.test", original[0].substr(0, 3).c_str());
  ASSERT_EQ(resolver->LookupMX("example.test", hosts, 0), kDNSFound);
  EXPECT_EQ(ListOf(hosts), original) << "last host, unknown host, partial name: unchanged";

  // The key is found although its case differs from that of the lookup; the host must still match
  // exactly. The first of three hosts goes to the end and the other two keep their order.
  resolver->DemoteCachedValue("Example.Test", original[0].c_str());
  ASSERT_EQ(resolver->LookupMX("example.test", hosts, 0), kDNSFound);
  EXPECT_EQ(ListOf(hosts), (std::vector<std::string>{original[1], original[2], original[0]}));

  ASSERT_EQ(PollLookup([&] { return resolver->LookupMX("single.example.test", hosts, 0); }), kDNSFound);
  // A list of one host has nothing to reorder and must come through unchanged.
  resolver->DemoteCachedValue("single.example.test", "only.example.test");
  ASSERT_EQ(resolver->LookupMX("single.example.test", hosts, 0), kDNSFound);
  EXPECT_EQ(ListOf(hosts), std::vector<std::string>{"only.example.test"});
}

TEST_F(DNSResolverTest, RootsFileAndNoServers) {
  {
    auto resolver = MakeResolver({"127.0.0.1"});
    // The server entry is written with a full stop added, even though it is an address.
    EXPECT_EQ(ReadTestFile(folder.Join("testmxroots")), "127.0.0.1.\r\n");
  }
  {
    auto resolver = MakeResolver({});
    const std::string roots = ReadTestFile(folder.Join("testmxroots"));
    EXPECT_EQ(roots.rfind("a.root-servers.net.\r\nh.root-servers.net.\r\n", 0), 0u);
    // One line feed for each of the 13 built-in root names.
    EXPECT_EQ(std::count(roots.begin(), roots.end(), '\n'), 13);
    CStr out;
    // Without servers an A question is sent nowhere: the result stays kDNSUnknownError and is
    // stored as a failure for 60 s.
    EXPECT_EQ(PollLookup([&] { return resolver->LookupA("host.example.test", out); }), kDNSFailure);
    EXPECT_NEAR(CachedTimeToLive(*resolver, "__a__.host.example.test"), 60, 1);
  }
  {
    // A system without DNS servers: one empty entry.
    auto resolver = MakeResolver({""});
    // The empty entry still counts as a server, so its own line is written and not the root names.
    EXPECT_EQ(ReadTestFile(folder.Join("testmxroots")), ".\r\n");
    CStr out;
    std::unique_ptr<CSZList> hosts;
    EXPECT_EQ(PollLookup([&] { return resolver->LookupTXT("example.test", out); }), kDNSFailure);
    // For the same reason MX does not walk down from the roots here: the entry is skipped, no
    // server is asked, and the failure is kept for 60 s.
    EXPECT_EQ(PollLookup([&] { return resolver->LookupMX("example.test", hosts, 0); }), kDNSFailure);
    EXPECT_NEAR(CachedTimeToLive(*resolver, "example.test"), 60, 1);
  }
}

TEST_F(DNSResolverTest, QueryLogOnlyWhenTheFileExists) {
  // The log path is relative, so the current folder has to change before a resolver is made;
  // otherwise Init would look for the log wherever the tests were started.
  ScopedCurrentFolder current(folder.Path());
  ASSERT_TRUE(current.IsChanged());
  {
    auto resolver = MakeResolver();
    EXPECT_FALSE(resolver->HasQueryLog());
  }
  // Init must not have created the log itself.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("logs/dnslookup.log")));
  std::filesystem::create_directories(folder.Join("logs"));
  WriteTestFile(folder.Join("logs/dnslookup.log"), "");
  // A new resolver is needed because Init is the one place that looks for the log file.
  auto resolver = MakeResolver();
  ASSERT_TRUE(resolver->HasQueryLog());
  CStr out;
  std::unique_ptr<CSZList> hosts;
  // The results do not matter here. A query step logs its line before it sends anything, so once a
  // poll is over its line has been written.
  PollLookup([&] { return resolver->LookupA("host.example.test", out); });
  PollLookup([&] { return resolver->LookupMX("example.test", hosts, 0); });
  PollLookup([&] { return resolver->LookupSPF("example.test", out); });
  const std::string log = ReadTestFile(folder.Join("logs/dnslookup.log"));
  // The label is followed by the bare name: the cache prefix "__a__." was stripped before the
  // query step.
  EXPECT_NE(log.find("A:host.example.test\n"), std::string::npos) << log;
  EXPECT_NE(log.find("MX:example.test\n"), std::string::npos) << log;
  EXPECT_NE(log.find("SPF:example.test\n"), std::string::npos) << log;
}

}  // namespace
