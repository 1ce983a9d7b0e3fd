// The time base behind GetTimeMs.
#include "shared/base/time/time_base.h"

#include <atomic>
#include <mutex>

#include "shared/base/time/cached_clock.h"
#include "shared/platform/monotonic_clock.h"
#include "shared/platform/time_zone.h"

namespace {

// Derives a millisecond time from a wall-clock second and a counter value taken at set-up, plus
// the counter's progress since. GetTimeMs runs the set-up itself while the rate is still zero.
struct TimeBase {
  std::atomic<int64_t> ticksPerMillisecond{0};
  std::atomic<int64_t> counterAtStart{0};
  std::atomic<int64_t> timeAtStart{0};
};

TimeBase timeBase;
std::once_flag lazyInit;

}  // namespace

void InitTimeBase() {
  int64_t ticks = MonotonicCounterFrequency() / 1000;
  // A counter slower than 1000 ticks a second would otherwise give a divisor of zero.
  if (ticks <= 0) ticks = 1;
  timeBase.counterAtStart.store(ReadMonotonicCounter());
  ReloadTimeZoneSettings();
  timeBase.timeAtStart.store(ReadSystemClock());
  // Stored last, because a non-zero rate tells GetTimeMs that the other two values are ready.
  timeBase.ticksPerMillisecond.store(ticks);
}

uint64_t GetTimeMs() {
  if (timeBase.ticksPerMillisecond.load() == 0) std::call_once(lazyInit, InitTimeBase);
  const int64_t elapsed = ReadMonotonicCounter() - timeBase.counterAtStart.load();
  return static_cast<uint64_t>(timeBase.timeAtStart.load() * 1000 +
                               elapsed / timeBase.ticksPerMillisecond.load());
}
