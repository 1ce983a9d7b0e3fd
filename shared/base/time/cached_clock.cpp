// The cached clock: per thread, an 8-bit call counter and the last value read.
#include "shared/base/time/cached_clock.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace {

constexpr uint8_t kCallsPerRead = 32;

std::atomic<TimeValue (*)()> clockSource{&ReadSystemClock};

struct ThreadClock {
  uint8_t calls = 0;  // wraps at 256, a multiple of 32, so the rhythm never breaks
  TimeValue lastRead = 0;
};

thread_local ThreadClock threadClock;

}  // namespace

TimeValue ReadSystemClock() { return static_cast<TimeValue>(std::time(nullptr)); }

TimeValue GetCachedTime() {
  ThreadClock& clock = threadClock;
  if (clock.calls % kCallsPerRead == 0) clock.lastRead = clockSource.load()();
  ++clock.calls;
  return clock.lastRead;
}

void SetCachedClockSource(TimeValue (*source)()) {
  clockSource.store(source != nullptr ? source : &ReadSystemClock);
}
