// Tests of the monotonic counter: it never goes back and counts at its frequency.
#include "shared/platform/monotonic_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(MonotonicClock, CountsForwardAtItsFrequency) {
  ASSERT_EQ(MonotonicCounterFrequency(), 1000000000);
  const int64_t start = ReadMonotonicCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t end = ReadMonotonicCounter();
  EXPECT_GE(end - start, MonotonicCounterFrequency() / 50);
  EXPECT_LT(end - start, MonotonicCounterFrequency() * 5);
  int64_t previous = ReadMonotonicCounter();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = ReadMonotonicCounter();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
