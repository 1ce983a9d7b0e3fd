// Tests of the process-wide resolver and the global lookups, against dnsmasq: polling
// from "waiting" to the answer and again after expiry, keeping the resolver (and its
// caches) when the servers stay the same, host demotion, and replacing the resolver
// while other threads look names up; and a resolver of the caller's own set for the
// process.
#include "shared/net/dns/dns_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "shared/net/dns/dns_results.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/dns/testing/poll_lookup.h"
#include "shared/net/dns/testing/table_resolver.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs the global lookups end to end, for the most part against a dnsmasq server that the fixture
// starts with fixed records, and once against a table resolver. A typical test installs a
// resolver, polls a lookup until it stops waiting and then checks the value. The resolver belongs
// to the whole process, so the fixture deletes it after each test. Its time comes from a counter
// the tests can move, which lets cached answers expire without sleeping.
std::atomic<TimeValue> operationsNow{3000000};
// Handed to SetClock. The counter is atomic so that a test can advance it while other threads may
// be reading it.
TimeValue OperationsClock() { return operationsNow.load(); }

std::unique_ptr<CXSZList> Servers(std::initializer_list<const char*> texts) {
  auto list = std::make_unique<CXSZList>();
  for (const char* text : texts) list->AddCopy(text);
  return list;
}

TEST(DNSResultText, TextsOfTheCodes) {
  // The codes just outside the range -11 to 0 are "Unknown", and so is -2 inside it.
  const struct {
    int code;
    const char* text;
  } cases[] = {{0, "Success"}, {-1, "Unknown DNS Lookup Error"}, {-2, "Unknown"},
               {-3, "Waiting for response"}, {-4, "Failure"}, {-5, "Invalid"},
               {-6, "Bad DNS Response"}, {-7, "Empty DNS Response"},
               {-8, "MX not defined for domain"}, {-9, "NS not found"},
               {-10, "Failed to create file"}, {-11, "Failed to open file"}, {-12, "Unknown"},
               {-13, "Unknown"}, {1, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(DNSResultText(c.code), c.text) << c.code;
}

class DNSOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
    // The two MX records have different preferences, 10 and 20, so the order of the hosts is fixed
    // and the demotion test can tell that it changed.
    ASSERT_TRUE(server.Start({"--local-ttl=3600", "--mx-host=example.test,mxa.example.test,10",
                              "--mx-host=example.test,mxb.example.test,20",
                              "--host-record=host.example.test,192.0.2.1",
                              "--txt-record=example.test,v=spf1 -all",
                              "--txt-record=s._domainkey.example.test,p=KEY"}))
        << server.Failure();
    // The roots file is expected in the test folder, so the tests must not go on if the current
    // folder could not be changed.
    ASSERT_TRUE(current.IsChanged());
  }
  // Runs before the fixture's members are destroyed, so the process lets its resolver go while the
  // server and the folder still exist.
  void TearDown() override { DNSDeleteResolver(); }

  // The process's resolver aimed at the test server, with the test clock.
  std::shared_ptr<CDNSResolver> CreateResolver(std::unique_ptr<CXSZList> list) {
    DNSCreateResolver(nullptr, &list);
    EXPECT_EQ(list, nullptr) << "the holder gives its list up";
    std::shared_ptr<CDNSResolver> resolver = DNSGetResolver();
    // DNSCreateResolver takes neither a port nor a clock, so both are set on the resolver
    // afterwards and before any lookup of the calling test.
    resolver->SetServerPort(server.Port());
    resolver->SetClock(OperationsClock);
    return resolver;
  }

  DnsmasqServer server;
  ScopedTestFolder folder;
  // Must stay below folder, whose path its initialiser uses; it is also destroyed before folder.
  ScopedCurrentFolder current{folder.Path()};
};

TEST(DNSSetResolver, TheGlobalLookupsAskTheResolverSetForTheProcess) {
  auto table = std::make_shared<CTableResolver>();
  // Stored as "Example.test" and asked for as "example.TEST" below: names match whatever their
  // case.
  table->Set(kDNSKindSPF, "Example.test", "v=spf1 -all");
  table->Set(kDNSKindA, "mx.example.test", "192.0.2.25");
  // The hosts are separated by a newline, and each becomes an entry of its own in the list.
  table->Set(kDNSKindMX, "example.test", "mx.example.test\nmx2.example.test");
  table->Set(kDNSKindPTR, "25.2.0.192.in-addr.arpa", "mx.example.test.");
  InstallTableResolver(table);
  EXPECT_EQ(DNSGetResolver().get(), table.get());
  CStr text;
  EXPECT_EQ(PollLookup([&] { return DNSLookupSPF("example.TEST", text); }), kDNSFound);
  EXPECT_STREQ(text.GetTextOrEmpty(), "v=spf1 -all");
  EXPECT_EQ(PollLookup([&] { return DNSLookupA("mx.example.test", text); }), kDNSFound);
  EXPECT_STREQ(text.GetTextOrEmpty(), "192.0.2.25");
  EXPECT_EQ(PollLookup([&] { return DNSLookupPTR("192.0.2.25", text); }), kDNSFound);
  EXPECT_STREQ(text.GetTextOrEmpty(), "mx.example.test");
  std::unique_ptr<CSZList> hosts;
  EXPECT_EQ(PollLookup([&] { return DNSLookupMX("example.test", hosts); }), kDNSFound);
  ASSERT_NE(hosts, nullptr);
  EXPECT_EQ(hosts->GetCount(), 2);
  // A name that the table lacks must end in a failure, not in endless waiting.
  EXPECT_EQ(PollLookup([&] { return DNSLookupTXT("nothing.example.test", text); }), kDNSFailure);
  DNSDeleteResolver();
  EXPECT_EQ(DNSGetResolver(), nullptr);
  EXPECT_EQ(table.use_count(), 1);  // the process let it go
}

TEST_F(DNSOperationsTest, WaitingThenFoundThenAskedAgainAfterExpiry) {
  CreateResolver(Servers({"127.0.0.1"}));
  EXPECT_EQ(ReadTestFile(folder.Join("DLLmxroots")), "127.0.0.1.\r\n")
      << "without an application object the roots file is named after \"DLL\"";
  CStr out;
  // The cache is empty, so the first call can only start the query; the answer comes on a later
  // pass.
  EXPECT_EQ(DNSLookupA("host.example.test", out), kDNSWaiting);
  EXPECT_EQ(PollLookup([&] { return DNSLookupA("host.example.test", out); }), kDNSFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "192.0.2.1");
  // One second beyond the 3600 seconds of --local-ttl, so the cached address has expired and the
  // next call waits again.
  operationsNow += 3601;
  EXPECT_EQ(DNSLookupA("host.example.test", out), kDNSWaiting);
  EXPECT_EQ(PollLookup([&] { return DNSLookupA("host.example.test", out); }), kDNSFound);

  EXPECT_EQ(PollLookup([&] { return DNSLookupPTR("192.0.2.1", out); }), kDNSFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "host.example.test");
  EXPECT_EQ(PollLookup([&] { return DNSLookupPTRName("1.2.0.192.in-addr.arpa", out); }), kDNSFound);
  EXPECT_EQ(PollLookup([&] { return DNSLookupSPF("example.test", out); }), kDNSFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "v=spf1 -all");
  EXPECT_EQ(PollLookup([&] { return DNSLookupTXT("s._domainkey.example.test", out); }), kDNSFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "p=KEY");
  // Selector "s" and the domain must combine to s._domainkey.example.test, the name asked for as
  // plain TXT just above.
  EXPECT_EQ(PollLookup([&] { return DNSLookupDKIMKey("s", "example.test", out); }), kDNSFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "p=KEY");
}

TEST_F(DNSOperationsTest, DemotedHostComesLast) {
  CreateResolver(Servers({"127.0.0.1"}));
  std::unique_ptr<CSZList> hosts;
  ASSERT_EQ(PollLookup([&] { return DNSLookupMX("example.test", hosts); }), kDNSFound);
  ASSERT_EQ(hosts->GetCount(), 2);
  EXPECT_STREQ(hosts->GetAt(0), "mxa.example.test");
  DNSDemoteMXHost("example.test", "mxa.example.test");
  // Demoting a host under another domain must leave the list of example.test as it is.
  DNSDemoteMXHost("other.example.test", "mxa.example.test");
  // Asked once without polling, since the demotion works on the cached list. The holder still has
  // the earlier list, so mxb in first place also shows that the lookup replaces the content and
  // does not append to it.
  ASSERT_EQ(DNSLookupMX("example.test", hosts), kDNSFound);
  EXPECT_STREQ(hosts->GetAt(0), "mxb.example.test");
  EXPECT_STREQ(hosts->GetAt(1), "mxa.example.test");
}

TEST_F(DNSOperationsTest, SameServersKeepTheResolverAndItsCache) {
  std::shared_ptr<CDNSResolver> first = CreateResolver(Servers({"127.0.0.1", "127.0.0.2"}));
  CStr out;
  ASSERT_EQ(PollLookup([&] { return DNSLookupA("host.example.test", out); }), kDNSFound);

  auto sameInOtherOrder = Servers({"127.0.0.2", "127.0.0.1"});
  // Same servers in reverse order with a new bind address: the resolver is kept and just given the
  // address.
  DNSCreateResolver("127.0.0.1", &sameInOtherOrder);
  EXPECT_EQ(DNSGetResolver(), first);
  EXPECT_STREQ(first->GetServers()->GetAt(0), "127.0.0.1") << "the running list is not reordered";
  EXPECT_EQ(DNSLookupA("host.example.test", out), kDNSFound) << "cache kept";

  // One server fewer makes the lists differ. The variable first keeps the old resolver alive, so
  // the new one cannot have the same address by chance and the comparison below is meaningful.
  std::shared_ptr<CDNSResolver> second = CreateResolver(Servers({"127.0.0.1"}));
  EXPECT_NE(second, first);
  EXPECT_EQ(DNSLookupA("host.example.test", out), kDNSWaiting) << "a new resolver starts empty";

  auto empty = std::make_unique<CXSZList>();
  // No lookup follows, because the servers are now those of the machine that runs the test.
  DNSCreateResolver(nullptr, &empty);
  EXPECT_EQ(empty, nullptr) << "an empty list is deleted; the system's servers are used";
  EXPECT_NE(DNSGetResolver(), nullptr);
}

TEST_F(DNSOperationsTest, ReplacingTheResolverWhileOthersLookUp) {
  CreateResolver(Servers({"127.0.0.1"}));
  std::atomic<bool> done{false};
  std::thread caller([&done] {
    CStr out;
    std::unique_ptr<CSZList> hosts;
    while (!done) {
      // The results are ignored: each replacement starts with an empty cache, so the outcome
      // depends on timing. What matters is that the calls keep working while the resolver changes.
      DNSLookupA("host.example.test", out);
      DNSLookupMX("example.test", hosts);
      DNSDemoteMXHost("example.test", "mxa.example.test");
    }
  });
  for (int round = 0; round < 6; round++) {
    // The address alternates, beginning with one that differs from the resolver made above, so
    // each round really replaces the resolver; with equal servers it would be kept.
    CreateResolver(Servers({round % 2 == 0 ? "127.0.0.3" : "127.0.0.1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  // Joined before the deletion, because a lookup on that thread would create a resolver again and
  // the last check would fail.
  caller.join();
  DNSDeleteResolver();
  EXPECT_EQ(DNSGetResolver(), nullptr);
}

TEST_F(DNSOperationsTest, ServerEntriesWithTheirOwnPort) {
  // No SetServerPort: the port comes from the entries, the first of which is dead.
  std::unique_ptr<CXSZList> list = Servers({"127.0.0.1:1", "bad:port", ""});
  // The empty third entry is a placeholder, filled here because the server's port is known at run
  // time only. The lookups have to get past port 1 and the entry whose port is not a number to
  // reach it.
  list->SetAt(2, ("127.0.0.1:" + std::to_string(server.Port())).c_str());
  DNSCreateResolver(nullptr, &list);
  CStr out;
  EXPECT_EQ(PollLookup([&] { return DNSLookupA("host.example.test", out); }), kDNSFound);
  EXPECT_STREQ(out.GetTextOrEmpty(), "192.0.2.1");
  EXPECT_EQ(PollLookup([&] { return DNSLookupTXT("s._domainkey.example.test", out); }), kDNSFound)
      << "the direct TXT query reads the port too";
  EXPECT_STREQ(out.GetTextOrEmpty(), "p=KEY");
  std::unique_ptr<CSZList> hosts;
  EXPECT_EQ(PollLookup([&] { return DNSLookupMX("example.test", hosts); }), kDNSFound);
}

TEST_F(DNSOperationsTest, BlockingMXLookups) {
  // A resolver of the caller's own: both its lookups run, and its cache holds the answer.
  std::unique_ptr<CXSZList> list = Servers({""});
  list->SetAt(0, ("127.0.0.1:" + std::to_string(server.Port())).c_str());
  // Not installed for the process, so just the calls that name it use it. Its server entry carries
  // the port, which makes SetServerPort unnecessary.
  CDNSResolver own(2);
  own.SetServers(std::move(list));
  own.Init("own");
  // The name is empty although noHost is false: with a resolver given, the call is made for its
  // effect on the cache.
  EXPECT_EQ(DNSLookupMXBlocking(&own, "example.test", false), "");
  std::unique_ptr<CSZList> hosts;
  // A single call without polling can succeed only if the answer is already there.
  ASSERT_EQ(own.LookupMX("example.test", hosts, 0), kDNSFound) << "the cache was filled";
  EXPECT_STREQ(hosts->GetAt(0), "mxa.example.test");

  // The process's resolver: the first host, or nothing.
  CreateResolver(Servers({"127.0.0.1"}));
  // Polled first so that the answer is cached and the blocking calls below need not sleep for a
  // whole 1000 ms interval.
  ASSERT_EQ(PollLookup([&] { return DNSLookupMX("example.test", hosts); }), kDNSFound);
  EXPECT_EQ(DNSLookupMXBlocking(nullptr, "example.test", false), "mxa.example.test");
  EXPECT_EQ(DNSLookupMXBlocking(nullptr, "example.test", true), "");
  ASSERT_EQ(PollLookup([&] { return DNSLookupMX("none.example.test", hosts); }), kDNSFailure);
  EXPECT_EQ(DNSLookupMXBlocking(nullptr, "none.example.test", false), "");
  // An empty domain must end the polling loop as well.
  EXPECT_EQ(DNSLookupMXBlocking(nullptr, "", false), "");
}

TEST_F(DNSOperationsTest, CountedMXLookups) {
  CreateResolver(Servers({"127.0.0.1"}));
  int64_t found = 0, failed = 0, foundAfter = 0, failedAfter = 0;
  // The counters belong to the process and may have been raised by earlier tests, so the checks
  // use differences from these values.
  DNSGetMXLookupCounts(&found, &failed);
  CXSZList collected;
  EXPECT_EQ(DNSCountMXLookup("example.test", false, &collected), kDNSWaiting);
  DNSGetMXLookupCounts(&foundAfter, &failedAfter);
  EXPECT_EQ(foundAfter - found + failedAfter - failed, 0) << "waiting is not counted";

  ASSERT_EQ(PollLookup([&] { return DNSCountMXLookup("example.test", false, &collected); }),
            kDNSFound);
  EXPECT_EQ(DNSCountMXLookup("example.test", true, &collected), kDNSFound);
  EXPECT_EQ(DNSCountMXLookup("example.test", false, nullptr), kDNSFound);
  ASSERT_EQ(PollLookup([&] { return DNSCountMXLookup("none.example.test", true, nullptr); }),
            kDNSFailure);
  // The failure is answered at once without polling, so a failed lookup is remembered too. This is
  // the one failure that is counted, as the polled one before it was quiet.
  EXPECT_EQ(DNSCountMXLookup("none.example.test", false, &collected), kDNSFailure);
  DNSGetMXLookupCounts(&foundAfter, &failedAfter);
  // The two are the last pass of the polled lookup and the call without a collector; the call
  // between them was quiet.
  EXPECT_EQ(foundAfter - found, 2) << "quiet lookups are not counted";
  EXPECT_EQ(failedAfter - failed, 1);
  // One text comes from the polled lookup and one from the quiet call: quiet switches off the
  // counting, not the collecting.
  ASSERT_EQ(collected.GetCount(), 2) << "failures collect nothing";
  EXPECT_STREQ(collected.GetAt(0), "example.test:mxa.example.test:mxb.example.test");
  EXPECT_STREQ(collected.GetAt(1), collected.GetAt(0));
}

}  // namespace
