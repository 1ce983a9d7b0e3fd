// Tests of one "CDNS" lookup slot with a stand-in resolver and clock: queueing and
// polling, the outcome and lifetime of every kind of failure, entries asked again after
// they expired (also ones that lie before the scan position), stale entries, the idle
// wait ended by queued names and stops, and the memory estimate.
#include "shared/net/host/dns_lookup_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/hash/hash_key.h"
#include "shared/net/host/testing/fake_address_lookup.h"
#include "shared/platform/winsock_errors.h"

namespace {

constexpr const char* kReference = "reference.test";

// The cache keeps names in lower case, and asks the resolver that way.
std::string Lower(std::string name) {
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

class DNSLookupThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeAddressLookup::Reset();
    FakeAddressLookup::Answer(kReference, 0, {TestAddress("192.0.2.53")});
    FakeClock::Set(1700000000);
    slot = std::make_unique<CDNSLookupThread>(1024, kDNSLookupThreadName);
    slot->SetAddressLookup(FakeAddressLookup::Lookup);
    slot->SetReferenceHostName(kReference);
    slot->SetClock(FakeClock::Now);
    ASSERT_NE(slot->Start(nullptr, 2), 0);
  }

  int32_t Ask(const char* host, uint32_t* address = nullptr) {
    uint32_t ignored = 0;
    return slot->Lookup(host, address != nullptr ? address : &ignored);
  }
  int32_t Resolve(const char* host, uint32_t* address = nullptr) {
    return PollWhilePending([&] { return Ask(host, address); });
  }

  std::unique_ptr<CDNSLookupThread> slot;
};

TEST_F(DNSLookupThreadTest, CallersPollWhileTheThreadResolves) {
  FakeAddressLookup::Answer("mail.example.test", 0, {TestAddress("192.0.2.25")});
  EXPECT_EQ(Ask("mail.example.test"), kSlotLookupPending);
  uint32_t address = 0;
  ASSERT_EQ(Resolve("mail.example.test", &address), kSlotLookupFound);
  EXPECT_EQ(address, TestAddress("192.0.2.25"));
  // Cached, and found without regard to case.
  address = 0;
  EXPECT_EQ(Ask("MAIL.Example.TEST", &address), kSlotLookupFound);
  EXPECT_EQ(address, TestAddress("192.0.2.25"));
  EXPECT_EQ(FakeAddressLookup::Calls("mail.example.test"), 1);
  EXPECT_EQ(slot->GetPendingCount(), 0);
  EXPECT_EQ(Ask(""), kSlotLookupNoAddress);
  EXPECT_EQ(Ask(nullptr), kSlotLookupNoAddress);
}

TEST_F(DNSLookupThreadTest, PicksOneOfSeveralAddresses) {
  const std::vector<uint32_t> choices = {TestAddress("192.0.2.1"), TestAddress("192.0.2.2"),
                                         TestAddress("192.0.2.3")};
  std::set<uint32_t> seen;
  for (int index = 0; index < 40; ++index) {
    const std::string name = "pool" + std::to_string(index) + ".example.test";
    FakeAddressLookup::Answer(name, 0, choices);
    uint32_t address = 0;
    ASSERT_EQ(Resolve(name.c_str(), &address), kSlotLookupFound);
    ASSERT_NE(std::find(choices.begin(), choices.end(), address), choices.end());
    seen.insert(address);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(DNSLookupThreadTest, OutcomesAndLifetimes) {
  struct Case {
    const char* name;
    int32_t code;
    std::vector<uint32_t> addresses;
    int32_t referenceCode;
    int32_t answer;
    int32_t error;
    TimeValue timeToLive;
  } cases[] = {
      {"found.test", 0, {TestAddress("192.0.2.9")}, 0, kSlotLookupFound, 0, 7200},
      {"missing.test", WSAHOST_NOT_FOUND, {}, 0, kSlotLookupFailed, WSAHOST_NOT_FOUND, 3600},
      // The reference name is not found either: the name service is unreachable.
      {"unreachable.test", WSAHOST_NOT_FOUND, {}, WSAHOST_NOT_FOUND, kSlotLookupFailed,
       kSlotLookupFailed, 60},
      {"busy.test", WSATRY_AGAIN, {}, 0, kSlotLookupFailed, kSlotLookupFailed, 60},
      {"down.test", WSAENETDOWN, {}, 0, kSlotLookupFailed, kSlotLookupFailed, 60},
      {"nodata.test", WSANO_DATA, {}, 0, kSlotLookupFailed, WSANO_DATA, 3600},
      {"broken.test", WSANO_RECOVERY, {}, 0, kSlotLookupFailed, WSANO_RECOVERY, 3600},
      {"ipv6only.test", 0, {}, 0, kSlotLookupNoAddress, kHostNoAddress, 3600},
      {"mx1.hotmail.com", 0, {TestAddress("192.0.2.10")}, 0, kSlotLookupFound, 0, 1800},
      {"X.Hotmail.COM", WSATRY_AGAIN, {}, 0, kSlotLookupFailed, kSlotLookupFailed, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAddressLookup::Answer(Lower(c.name), c.code, c.addresses);
    FakeAddressLookup::Answer(kReference, c.referenceCode, {TestAddress("192.0.2.53")});
    EXPECT_EQ(Resolve(c.name), c.answer);
    int32_t done = 0;
    int32_t error = 0;
    TimeValue expiry = 0;
    ASSERT_TRUE(slot->GetEntryState(c.name, &done, &error, &expiry));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(expiry - FakeClock::Now(), c.timeToLive);
    // The failure is cached: asking again does not reach the resolver.
    EXPECT_EQ(Ask(c.name), c.answer);
    EXPECT_EQ(FakeAddressLookup::Calls(Lower(c.name)), 1);
  }
  // No failure left an entry waiting.
  EXPECT_EQ(slot->GetPendingCount(), 0);
}

TEST_F(DNSLookupThreadTest, ExpiredEntriesAreAskedAgainWhereverTheyLie) {
  FakeAddressLookup::Answer("first.test", 0, {TestAddress("192.0.2.1")});
  FakeAddressLookup::Answer("second.test", 0, {TestAddress("192.0.2.2")});
  ASSERT_EQ(Resolve("first.test"), kSlotLookupFound);
  ASSERT_EQ(Resolve("second.test"), kSlotLookupFound);

  // Only the first entry is asked again: the thread's scan then stops behind it, in
  // front of the second entry, which stays expired and unasked.
  FakeAddressLookup::Answer("first.test", 0, {TestAddress("192.0.2.11")});
  FakeClock::Advance(7201);
  EXPECT_EQ(Ask("first.test"), kSlotLookupPending);
  uint32_t address = 0;
  ASSERT_EQ(Resolve("first.test", &address), kSlotLookupFound);
  EXPECT_EQ(address, TestAddress("192.0.2.11"));

  // Asked again once more, the first entry lies before that scan position: the scan
  // must come round to the head of the list to find it.
  FakeClock::Advance(7201);
  EXPECT_EQ(Ask("first.test"), kSlotLookupPending);
  EXPECT_EQ(Resolve("first.test"), kSlotLookupFound);
  EXPECT_EQ(FakeAddressLookup::Calls("first.test"), 3);
  EXPECT_EQ(FakeAddressLookup::Calls("second.test"), 1);
  EXPECT_EQ(slot->GetPendingCount(), 0);
}

TEST_F(DNSLookupThreadTest, EntriesNobodyAsksForGoTwoDaysAfterExpiry) {
  FakeAddressLookup::Answer("old.test", 0, {TestAddress("192.0.2.1")});
  FakeAddressLookup::Answer("recent.test", 0, {TestAddress("192.0.2.2")});
  FakeAddressLookup::Answer("new.test", 0, {TestAddress("192.0.2.3")});
  ASSERT_EQ(Resolve("old.test"), kSlotLookupFound);
  FakeClock::Advance(7200 + 172800);
  ASSERT_EQ(Resolve("recent.test"), kSlotLookupFound);
  FakeClock::Advance(1);
  // The next scan passes both on its way to the new entry.
  ASSERT_EQ(Resolve("new.test"), kSlotLookupFound);
  int32_t done = 0;
  int32_t error = 0;
  TimeValue expiry = 0;
  EXPECT_FALSE(slot->GetEntryState("old.test", &done, &error, &expiry));
  EXPECT_TRUE(slot->GetEntryState("recent.test", &done, &error, &expiry));
  EXPECT_TRUE(slot->GetEntryState("new.test", &done, &error, &expiry));
}

// An idle slot waits for work rather than looking for it now and then: a new name and
// an expired one asked again each end its wait at once, and so does deleting the slot.
// The bounds are half the idle wait's safety time-out, which is what a missing wake-up
// would cost; the wake-up count shows that the signal, not the time-out, ended the wait.
TEST_F(DNSLookupThreadTest, QueuedNamesAndStopsEndTheIdleWaitAtOnce) {
  const auto waitUntilIdle = [this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!slot->IsWaitingForWork()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  const auto bound = std::chrono::milliseconds(kDNSLookupIdleWaitMs / 2);
  FakeAddressLookup::Answer("wake.test", 0, {TestAddress("192.0.2.7")});
  for (const char* round : {"new name", "expired name"}) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(waitUntilIdle());
    const int64_t wakeUps = slot->GetWakeUpCount();
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("wake.test"), kSlotLookupPending);
    EXPECT_EQ(Resolve("wake.test"), kSlotLookupFound);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, bound);
    EXPECT_EQ(slot->GetWakeUpCount(), wakeUps + 1);
    FakeClock::Advance(7201);
  }
  EXPECT_EQ(FakeAddressLookup::Calls("wake.test"), 2);

  ASSERT_TRUE(waitUntilIdle());
  const auto begun = std::chrono::steady_clock::now();
  slot.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, bound);
}

TEST_F(DNSLookupThreadTest, MemoryEstimate) {
  EXPECT_EQ(slot->GetMemoryUsage(), 32);
  const char* names[] = {"a.example.test", "bb.example.test", "ccc.example.test"};
  std::set<int32_t> buckets;
  int64_t expected = 32;
  for (const char* name : names) {
    FakeAddressLookup::Answer(name, 0, {TestAddress("192.0.2.1")});
    ASSERT_EQ(Resolve(name), kSlotLookupFound);
    buckets.insert(HashKeyText(name, false, 1024));
    expected += static_cast<int64_t>(strlen(name)) + 54;
  }
  expected += 28 * static_cast<int64_t>(buckets.size());
  EXPECT_EQ(slot->GetMemoryUsage(), expected);
}

}  // namespace
