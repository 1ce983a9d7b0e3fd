// Tests of the host-information object: dotted addresses and the two lookup roads (with
// a stand-in resolver, and for real with "localhost" and this machine's name), the
// process-wide object behind the sockets' lookups, registrable domains against a table
// and the public suffix list, the log, the public identity and its 300-s rule, and the
// memory estimate.
#include "shared/net/host/host_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/domains/second_level_suffixes.h"
#include "shared/net/host/testing/fake_address_lookup.h"
#include "shared/net/socket/network_startup.h"
#include "shared/platform/host_name.h"
#include "shared/platform/testing/etc_hosts.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Most tests drive a CHostInfo whose resolver and clock are the fakes, so a test sets each outcome
// before it asks. SetUp clears the fake's answers and counts, which are process-wide and would
// otherwise carry over from one test to the next. Polled lookups are answered on the slots'
// threads, so a test starts these first and then repeats its question through Resolve. The tests
// without the fixture build their own object or go through NetworkStartup, and where they look up
// names they ask the system's resolver.
class HostInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeAddressLookup::Reset();
    MakeHostInfo();
  }

  // A new object, started afresh on the clock.
  void MakeHostInfo() {
    // The clock is shared and earlier tests or table rows may have advanced it, so it goes back to
    // a fixed second; the 300 s steps are counted from there.
    FakeClock::Set(1700000000);
    hostInfo = std::make_unique<CHostInfo>(kProcessLookupSlots);
    hostInfo->SetAddressLookup(FakeAddressLookup::Lookup);
    hostInfo->SetClock(FakeClock::Now);
  }

  // The same polled call first queues the name and later collects its answer, so it is simply
  // repeated. If no answer comes within PollWhilePending's five seconds the result is still
  // pending, and the caller's check fails instead of hanging.
  int32_t Resolve(const char* host, SocketAddress* address) {
    return PollWhilePending([&] { return hostInfo->GetHostByName(host, 25, address, 0); });
  }

  std::unique_ptr<CHostInfo> hostInfo;
};

TEST_F(HostInfoTest, DottedAddressesAnswerAtOnceInBothModes) {
  // The last argument chooses the road: 1 waits for the answer, 0 polls. No slot threads run in
  // this test, so a dotted address that was queued in the polled round would give
  // kHostLookupFailed.
  for (int synchronous = 0; synchronous <= 1; ++synchronous) {
    SocketAddress address;
    ASSERT_EQ(hostInfo->GetHostByName("192.0.2.7", 587, &address, synchronous), kHostLookupFound);
    EXPECT_EQ(address.family, kAddressFamilyInet);
    EXPECT_EQ(SocketAddressPort(address), 587);
    EXPECT_EQ(address.address, TestAddress("192.0.2.7"));
    // inet_addr's short form: the last number fills all remaining bytes, so "127.1" is 127.0.0.1.
    ASSERT_EQ(hostInfo->GetHostByName("127.1", 25, &address, synchronous), kHostLookupFound);
    EXPECT_EQ(address.address, TestAddress("127.0.0.1"));
    EXPECT_EQ(hostInfo->GetHostByName("", 25, &address, synchronous), kHostLookupNotFound);
    EXPECT_EQ(hostInfo->GetHostByName(nullptr, 25, &address, synchronous), kHostLookupNotFound);
  }
  // Two questions, one per mode, and still no call: dotted text is answered before any resolver is
  // involved.
  EXPECT_EQ(FakeAddressLookup::Calls("192.0.2.7"), 0);
  // inet_addr's failure value is no address: it goes to the resolver.
  SocketAddress address;
  EXPECT_EQ(hostInfo->GetHostByName("255.255.255.255", 25, &address, 1), kHostLookupNotFound);
  // inet_addr gives 0xFFFFFFFF both for this text and for text it cannot parse, so the result
  // cannot tell the two apart. The fake has no answer for the name, hence not found above.
  EXPECT_EQ(FakeAddressLookup::Calls("255.255.255.255"), 1);
}

TEST_F(HostInfoTest, SynchronousAndPolledLookups) {
  FakeAddressLookup::Answer("mx.example.test", 0, {TestAddress("192.0.2.25")});
  SocketAddress address;
  ASSERT_EQ(hostInfo->GetHostByName("mx.example.test", 25, &address, 1), kHostLookupFound);
  EXPECT_EQ(address.address, TestAddress("192.0.2.25"));
  EXPECT_EQ(SocketAddressPort(address), 25);
  EXPECT_EQ(hostInfo->GetHostByName("nowhere.test", 25, &address, 1), kHostLookupNotFound);

  // Without started slots a queued name would never be answered.
  EXPECT_EQ(hostInfo->GetHostByName("mx.example.test", 25, &address, 0), kHostLookupFailed);
  // The first start gives 1 and a repeat gives 0. That 0 does not mean polling is unusable: the
  // lookups below are queued and answered.
  ASSERT_EQ(hostInfo->StartLookupThreads(), 1);
  EXPECT_EQ(hostInfo->StartLookupThreads(), 0);
  EXPECT_EQ(hostInfo->GetHostByName("mx.example.test", 25, &address, 0), kHostLookupPending);
  // Cleared so that values left by the synchronous lookup cannot satisfy the checks below.
  address = SocketAddress();
  // The upper-case spelling has to find the slot queued just above. The fake matches names
  // exactly, so a lookup of the name as written here would give WSAHOST_NOT_FOUND.
  ASSERT_EQ(Resolve("MX.example.test", &address), kHostLookupFound);
  EXPECT_EQ(address.family, kAddressFamilyInet);
  EXPECT_EQ(SocketAddressPort(address), 25);
  EXPECT_EQ(address.address, TestAddress("192.0.2.25"));
  // The two roads report an unknown name differently: the synchronous call above gave
  // kHostLookupNotFound for the same name.
  EXPECT_EQ(Resolve("nowhere.test", &address), kHostLookupFailed);
  // Code 0 with an empty list is a lookup that succeeded without an IPv4 address; it ends as not
  // found, not as failed.
  FakeAddressLookup::Answer("v6only.test", 0, {});
  EXPECT_EQ(Resolve("v6only.test", &address), kHostLookupNotFound);
  // One slot per name, whatever its case: the synchronous call and one slot lookup.
  EXPECT_EQ(FakeAddressLookup::Calls("mx.example.test"), 2);
}

// The slots' threads wait idle without a pace of their own; deleting the object (as the
// network shutdown does) must still end them at once, well inside their idle wait's
// safety time-out.
TEST_F(HostInfoTest, DeletingTheObjectEndsIdleSlotsAtOnce) {
  ASSERT_EQ(hostInfo->StartLookupThreads(), 1);
  // One deadline serves all slots. Each thread must really be in its idle wait before the object
  // goes, otherwise the test would not show that a waiting thread is woken.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int32_t index = 0; index < hostInfo->GetSlotCount(); index++) {
    while (!hostInfo->GetSlot(index)->IsWaitingForWork() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(hostInfo->GetSlot(index)->IsWaitingForWork()) << index;
  }
  const auto begun = std::chrono::steady_clock::now();
  hostInfo.reset();
  // The limit is half the idle wait, so threads that have just gone idle and end only when that
  // wait times out fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - begun,
            std::chrono::milliseconds(kDNSLookupIdleWaitMs / 2));
}

TEST(HostInfo, RealLookupsOfLocalhostAndThisMachine) {
  // No fake is put in here, so both roads ask the system's resolver.
  CHostInfo hostInfo(kProcessLookupSlots);
  ASSERT_EQ(hostInfo.StartLookupThreads(), 1);
  std::vector<std::string> names = {"localhost"};
  std::string own;
  ASSERT_TRUE(ReadHostName(&own));
  // This machine's name is asked only where /etc/hosts answers it.
  if (IsListedInEtcHosts(own)) names.push_back(own);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<uint32_t> expected;
    ASSERT_EQ(LookupHostAddresses(name.c_str(), "80", HostLookupHints::kIPv4Stream, &expected), 0);
    SocketAddress address;
    ASSERT_EQ(hostInfo.GetHostByName(name.c_str(), 80, &address, 1), kHostLookupFound);
    // The synchronous road must give the first address of the resolver's list, while the polled
    // road below may give any address in it.
    EXPECT_EQ(address.address, expected.front());
    address = SocketAddress();
    const auto ask = [&] { return hostInfo.GetHostByName(name.c_str(), 80, &address, 0); };
    ASSERT_EQ(PollWhilePending(ask), kHostLookupFound);
    EXPECT_NE(std::find(expected.begin(), expected.end(), address.address), expected.end());
  }
}

TEST(HostInfo, NetworkStartupCreatesTheProcessWideObject) {
  // The process-wide object may already exist if something else in this process started the
  // network; the checks of the state before startup would then mean nothing.
  if (GetProcessHostInfo() != nullptr) GTEST_SKIP() << "the network layer is already started";
  SocketAddress address;
  EXPECT_EQ(LookupHostAddress("localhost", 25, &address, 1), kLookupNoHostInfo);
  ASSERT_EQ(NetworkStartup(0), 0);
  CHostInfo* hostInfo = GetProcessHostInfo();
  ASSERT_NE(hostInfo, nullptr);
  EXPECT_EQ(hostInfo->GetSlotCount(), kProcessLookupSlots);
  for (int32_t index = 0; index < kProcessLookupSlots; ++index) {
    ASSERT_NE(hostInfo->GetSlot(index), nullptr);
    EXPECT_STREQ(hostInfo->GetSlot(index)->GetName(), "CDNS");
  }
  EXPECT_EQ(LookupHostAddress("localhost", 25, &address, 1), kLookupFound);
  EXPECT_EQ(address.address, TestAddress("127.0.0.1"));
  address = SocketAddress();
  // Nobody calls StartLookupThreads here. A polled name is answered only with running slots, so
  // this also shows that NetworkStartup started them.
  EXPECT_EQ(PollWhilePending([&] { return LookupHostAddress("localhost", 25, &address, 0); }),
            kLookupFound);
  EXPECT_EQ(address.address, TestAddress("127.0.0.1"));
  EXPECT_EQ(SocketAddressPort(address), 25);
  ASSERT_EQ(NetworkShutdown(), 0);
  // The hostInfo pointer must not be used from here on; lookups give the same code as before the
  // startup.
  EXPECT_EQ(GetProcessHostInfo(), nullptr);
  EXPECT_EQ(LookupHostAddress("localhost", 25, &address, 1), kLookupNoHostInfo);
}

std::string DomainOf(CHostInfo& hostInfo, const char* host) {
  char output[256];
  // The fill makes an answer without its closing zero differ from the expected text. Errors become
  // text such as "error -1", so one table column can hold both outcomes.
  memset(output, '#', sizeof output);
  const int32_t result =
      hostInfo.GetDomainFromHost(static_cast<int32_t>(strlen(host)), host, sizeof output, output);
  return result == 0 ? std::string(output) : "error " + std::to_string(result);
}

TEST(HostInfo, RegistrableDomains) {
  CHostInfo hostInfo(1);
  // A host of two labels comes back whole. With more labels, a listed suffix keeps one label in
  // front of it, so mail.example.co.uk gives example.co.uk, while an unlisted ending leaves the
  // last two labels. Letter case does not matter for the match, and the answer keeps the host's
  // own case. A host without a dot, or with nothing before its suffix, gives -1.
  struct Case {
    const char* host;
    const char* domain;
  } cases[] = {
      {"www.example.com", "example.com"},
      {"a.b.c.example.com", "example.com"},
      {"example.com", "example.com"},
      {"mail.example.co.uk", "example.co.uk"},
      {"smtp.mail.example.co.uk", "example.co.uk"},   // four labels, listed suffix
      {"example.co.uk", "example.co.uk"},
      {"co.uk", "co.uk"},                             // two labels, itself a suffix
      {"WWW.Example.CO.UK", "Example.CO.UK"},
      {"shop.example.id.au", "example.id.au"},        // listed twice
      {"host.lkd.co.im", "lkd.co.im"},
      {"localhost", "error -1"},
      {".com", "error -1"},
      {".co.uk", "error -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(DomainOf(hostInfo, c.host), c.domain);
  }
  char output[12];
  memset(output, '#', sizeof output);
  // "example.com" is 11 bytes: no room for the closing zero, and the output untouched.
  EXPECT_EQ(hostInfo.GetDomainFromHost(15, "www.example.com", 11, output), -15);
  EXPECT_EQ(output[0], '#');
  // Twelve bytes are just enough: 11 for the text and one for the closing zero.
  EXPECT_EQ(hostInfo.GetDomainFromHost(15, "www.example.com", 12, output), 0);
  EXPECT_STREQ(output, "example.com");
  // A null output is answered like one that is too small, and a host of length 0 like one without
  // a domain.
  EXPECT_EQ(hostInfo.GetDomainFromHost(15, "www.example.com", 12, nullptr), -15);
  EXPECT_EQ(hostInfo.GetDomainFromHost(0, "", 12, output), -1);
}

// The public suffix list's rule for the common case (no wildcards or exceptions): the
// longest listed suffix of the host plus one label.
std::string PublicSuffixDomain(const std::set<std::string>& rules, const std::string& host) {
  std::string best;
  // Tails are tried from the whole host down to its last label, so the first hit is the longest
  // listed suffix.
  for (size_t start = 0; start != std::string::npos;) {
    const std::string tail = host.substr(start);
    if (rules.count(tail) != 0) {
      best = tail;
      break;
    }
    start = host.find('.', start);
    if (start != std::string::npos) ++start;
  }
  // Empty when no rule matches or the host is itself a suffix, since no label is left to add.
  if (best.empty() || best.size() >= host.size()) return std::string();
  // The search starts left of the dot before the suffix. For news.bbc.co.uk that is 14 - 5 - 2 =
  // 7, the last letter of "bbc"; the dot found is at 4 and the answer is bbc.co.uk. If no dot is
  // found, the host is already one label plus suffix.
  const size_t dot = host.rfind('.', host.size() - best.size() - 2);
  return dot == std::string::npos ? host : host.substr(dot + 1);
}

TEST(HostInfo, RegistrableDomainsAgreeWithThePublicSuffixList) {
  // The list's rules as Debian 12 ships them (testdata/snapshot_public_suffixes.py).
  std::ifstream list(QZV_HOST_TESTDATA "/public_suffix_list.dat");
  ASSERT_TRUE(list.is_open()) << QZV_HOST_TESTDATA;
  std::set<std::string> rules;
  std::string line;
  while (std::getline(list, line)) {
    // Comments, exceptions and wildcards are left out, so the hosts below must each fall under a
    // plain rule.
    if (line.empty() || line[0] == '/' || line[0] == '!' || line[0] == '*') continue;
    rules.insert(line.substr(0, line.find_first_of(" \t")));
  }
  CHostInfo hostInfo(1);
  const char* hosts[] = {
      "news.bbc.co.uk",     "www.amazon.co.jp",     "maps.google.com.au", "www.gov.uk",
      "mail.yahoo.com.br",  "shop.example.com.mx",  "www.asahi.or.jp",    "a.b.example.org",
      "www.example.de",     "portal.example.ac.uk", "web.example.co.za",  "www.example.com.tw",
      "www.example.org.il", "mail.example.net.au",  "intranet.example.co.nz",
  };
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    const std::string expected = PublicSuffixDomain(rules, host);
    // An empty expectation means that the list has no plain rule for this host, or that the host
    // is a suffix itself; such a row would compare nothing useful.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DomainOf(hostInfo, host), expected);
  }
}

TEST_F(HostInfoTest, LogMovesAnOldFileAsideAndRecordsRequests) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string path = folder.Join("hostinfo.log");
  ASSERT_TRUE(WriteTestFile(path, "old\n"));
  ASSERT_EQ(hostInfo->OpenLog(path.c_str()), 1);
  EXPECT_EQ(ReadTestFile(folder.Join("hostinfo(0).log")), "old\n");
  SocketAddress address;
  // Dotted addresses are logged too, although they never reach the resolver.
  hostInfo->GetHostByName("192.0.2.1", 25, &address, 1);
  char output[64];
  // The length 6 covers only "a.b.cd". The bytes behind it must not show up in the log, which
  // proves that the text is cut by length and not by its closing zero.
  hostInfo->GetDomainFromHost(6, "a.b.cdXXXX", sizeof output, output);
  // hostInfo still has the log open here, so each entry must be in the file when its call returns.
  EXPECT_EQ(ReadTestFile(path), "GetHostByName:192.0.2.1\nGetDomainFromHost:a.b.cd\n");
}

// Answers as the outside service would, and counts the calls.
class FakeIdentitySource : public CExternalIdentitySource {
 public:
  // The counters belong to the test, which can go on reading them after the source has been handed
  // to the object.
  FakeIdentitySource(int32_t* calls, int32_t* lastTransport)
      : calls(calls), lastTransport(lastTransport) {}
  int32_t Fetch(int32_t useWinInet, int32_t connectSeconds, int32_t receiveSeconds,
                int32_t* status, CStr* body) override {
    ++*calls;
    *lastTransport = useWinInet;
    EXPECT_EQ(connectSeconds, 5);
    EXPECT_EQ(receiveSeconds, 15);
    *status = replyStatus;
    // Status and body are filled in even when replyResult is a failure, so a test can show that a
    // good body does not outweigh a bad result.
    body->AssignCString(replyBody);
    return replyResult;
  }
  int32_t replyResult = 0;
  int32_t replyStatus = 200;
  const char* replyBody = "";

 private:
  int32_t* calls;
  int32_t* lastTransport;
};

TEST_F(HostInfoTest, PublicIdentityIsAskedOnceAndKept) {
  CStr text;
  EXPECT_EQ(hostInfo->GetExternalIdentity(text), kHostLookupFailed);  // no source at all
  EXPECT_FALSE(text.IsNotEmpty());

  int32_t calls = 0;
  int32_t transport = -1;
  auto source = std::make_unique<FakeIdentitySource>(&calls, &transport);
  // The line end belongs to the reply but not to the host name, which must come out without it.
  source->replyBody = "203.0.113.5 mail.example.net\r\n";
  hostInfo->SetExternalIdentitySource(std::move(source));
  // Moves past 300 s since the failed call above, so the wait after a failure cannot hold back
  // this query.
  FakeClock::Advance(301);
  ASSERT_EQ(hostInfo->GetExternalIdentity(text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "203.0.113.5");
  EXPECT_EQ(transport, 1);
  ASSERT_EQ(hostInfo->GetExternalHostName(text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "mail.example.net");
  ASSERT_EQ(hostInfo->GetExternalIP(text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "203.0.113.5");
  // Three questions, one fetch: address and host name both come from the reply that was kept.
  EXPECT_EQ(calls, 1);
}

TEST_F(HostInfoTest, PublicIdentityRepliesAreCheckedAndFailuresNotRepeatedWithin300s) {
  struct Case {
    int32_t result;
    int32_t status;
    const char* body;
    int32_t answer;
    const char* identity;
    const char* hostName;
  } cases[] = {
      {0, 500, "203.0.113.5 mail.example.net", -4, "", ""},
      {0, 200, "", -4, "", ""},
      {0, 200, "203.0.113.5", -4, "", ""},            // no blank: no answer
      {0, 200, "mail.example.net 203.0.113.5", -4, "", ""},
      {-1, 200, "203.0.113.5 mail.example.net", -4, "", ""},
      // A host name of other bytes is dropped; the address is kept.
      {0, 200, "203.0.113.5 evil\r\nMAIL FROM:<x>", 0, "203.0.113.5", ""},
      {0, 200, "203.0.113.6 ", 0, "203.0.113.6", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each row needs a new object, or the kept answer or the 300 s wait of the row before would
    // decide it.
    MakeHostInfo();
    int32_t calls = 0;
    int32_t transport = -1;
    auto source = std::make_unique<FakeIdentitySource>(&calls, &transport);
    source->replyResult = c.result;
    source->replyStatus = c.status;
    source->replyBody = c.body;
    hostInfo->SetExternalIdentitySource(std::move(source));
    CStr text;
    EXPECT_EQ(hostInfo->GetExternalIdentity(text), c.answer);
    EXPECT_STREQ(text.GetTextOrEmpty(), c.identity);
    hostInfo->GetExternalHostName(text);
    EXPECT_STREQ(text.GetTextOrEmpty(), c.hostName);
    // Still one call after a failure, because the host-name question follows within the 300 s.
    EXPECT_EQ(calls, 1);
  }

  // A failure: calls less than 300 s apart never reach the service, and each call moves
  // the 300 s on.
  MakeHostInfo();
  int32_t calls = 0;
  int32_t transport = -1;
  auto owned = std::make_unique<FakeIdentitySource>(&calls, &transport);
  // Kept to change the replies after ownership has moved; valid only while hostInfo holds this
  // source.
  FakeIdentitySource* source = owned.get();
  source->replyResult = kIdentityTransportUnavailable;
  hostInfo->SetExternalIdentitySource(std::move(owned));
  CStr text;
  EXPECT_EQ(hostInfo->QueryExternalIdentity(), kHostLookupFailed);
  EXPECT_EQ(transport, 1);
  FakeClock::Advance(200);
  EXPECT_EQ(hostInfo->GetExternalIdentity(text), kHostLookupFailed);
  // Now 500 s after the only fetch but exactly 300 s after the last call, and still nothing is
  // sent: the wait runs from the last call and must be exceeded, not just reached.
  FakeClock::Advance(300);
  EXPECT_EQ(hostInfo->GetExternalIdentity(text), kHostLookupFailed);
  EXPECT_EQ(calls, 1);
  source->replyResult = 0;
  source->replyBody = "203.0.113.9 gw.example.net";
  // 301 s after the last call, so the service is asked a second time.
  FakeClock::Advance(301);
  EXPECT_EQ(hostInfo->GetExternalIdentity(text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "203.0.113.9");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(transport, 0);  // the unavailable transport is not chosen again
}

TEST_F(HostInfoTest, MemoryEstimate) {
  // Built from the same suffix list as the object's own table, so the expected size follows when
  // the list changes.
  const int64_t suffixes = []() {
    CHashIndex<CNamedItem> table(kSuffixTableBuckets);
    AddSecondLevelSuffixes(table);
    return table.MemoryUse();
  }();
  EXPECT_EQ(hostInfo->GetMemoryUsage(), suffixes + 4 * kProcessLookupSlots + 100);
  ASSERT_EQ(hostInfo->StartLookupThreads(), 1);
  // Starting the threads adds 32 bytes per slot to the estimate.
  const int64_t started = suffixes + 4 * kProcessLookupSlots + 100 + 32 * kProcessLookupSlots;
  EXPECT_EQ(hostInfo->GetMemoryUsage(), started);
  FakeAddressLookup::Answer("abc.example.test", 0, {TestAddress("192.0.2.1")});
  SocketAddress address;
  ASSERT_EQ(Resolve("abc.example.test", &address), kHostLookupFound);
  // One answered name adds 28 + 16 + 54 = 98 bytes. The sums are exact, so a change to the
  // object's accounting has to be repeated here.
  EXPECT_EQ(hostInfo->GetMemoryUsage(), started + 28 + 16 + 54);
}

}  // namespace
