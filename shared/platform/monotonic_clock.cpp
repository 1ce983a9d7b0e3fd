// The monotonic counter: CLOCK_MONOTONIC in nanoseconds.
#include "shared/platform/monotonic_clock.h"

#include <ctime>

namespace {
// Folds the seconds and nanoseconds of CLOCK_MONOTONIC into one 64-bit count: 2 s and 5 ns read as
// 2000000005.
constexpr int64_t kNanosecondsPerSecond = 1000000000;
}  // namespace

int64_t ReadMonotonicCounter() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

int64_t MonotonicCounterFrequency() { return kNanosecondsPerSecond; }
