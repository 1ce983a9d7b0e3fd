// Tests of the clocks: the cached clock reads its source on a thread's first call and
// every 32nd call after, per thread; GetTimeMs follows the wall clock and never goes back.
#include "shared/base/time/cached_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shared/base/time/time_base.h"

namespace {

std::atomic<TimeValue> fakeNow{1000};
std::atomic<int> fakeReads{0};

TimeValue FakeClock() {
  ++fakeReads;
  return fakeNow.load();
}

class CachedClockTest : public testing::Test {
 protected:
  void SetUp() override { SetCachedClockSource(&FakeClock); }
  void TearDown() override { SetCachedClockSource(nullptr); }
};

// Each test runs its calls on a fresh thread, whose counter starts at 0.
template <typename Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST_F(CachedClockTest, ReadsOnTheFirstAndEveryThirtySecondCall) {
  OnNewThread([] {
    fakeNow = 1000;
    fakeReads = 0;
    EXPECT_EQ(GetCachedTime(), 1000);
    fakeNow = 2000;
    for (int call = 2; call <= 32; ++call) EXPECT_EQ(GetCachedTime(), 1000) << call;
    EXPECT_EQ(GetCachedTime(), 2000);  // call 33
    EXPECT_EQ(fakeReads.load(), 2);
    // The 8-bit counter wraps at 256, a multiple of 32: the rhythm goes on unchanged.
    for (int call = 34; call <= 32 * 20; ++call) GetCachedTime();
    EXPECT_EQ(fakeReads.load(), 20);
  });
}

TEST_F(CachedClockTest, EachThreadHasItsOwnCache) {
  OnNewThread([] {
    fakeNow = 5000;
    EXPECT_EQ(GetCachedTime(), 5000);
    fakeNow = 6000;
    EXPECT_EQ(GetCachedTime(), 5000);
    OnNewThread([] { EXPECT_EQ(GetCachedTime(), 6000); });  // a new thread reads at once
    EXPECT_EQ(GetCachedTime(), 5000);
  });
}

TEST(CachedClock, DefaultSourceIsTheSystemClock) {
  OnNewThread([] {
    const TimeValue before = ReadSystemClock();
    const TimeValue cached = GetCachedTime();
    EXPECT_GE(cached, before);
    EXPECT_LE(cached, ReadSystemClock());
  });
}

TEST(TimeBase, MillisecondsFollowTheWallClockAndNeverGoBack) {
  InitTimeBase();
  const uint64_t wall = static_cast<uint64_t>(ReadSystemClock()) * 1000;
  const uint64_t first = GetTimeMs();
  EXPECT_GE(first + 1000, wall);
  EXPECT_LE(first, wall + 2000);
  uint64_t previous = first;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = GetTimeMs();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
