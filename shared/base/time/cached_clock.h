// The clocks of the system: the wall clock read directly, and the cheap per-thread cached
// clock that most code consults.
//
// Interface:
//   ReadSystemClock()   the wall clock now, seconds since 1970 (time(nullptr));
//   GetCachedTime()     the calling thread's cached time: the first call of a thread and
//                       then every 32nd call read the clock (through the clock source);
//                       the calls in between answer the value read last;
//   SetCachedClockSource(source)  replaces the clock the cached clock reads (null puts
//                       ReadSystemClock back); for tests.
//
// Both clocks have the signature of a SecondsSource (int64_t (*)()), so either can be
// handed to a state machine as its clock.
//
// The cache lags by as many calls as the thread makes between two reads; code that needs
// the exact second calls ReadSystemClock.
#ifndef SHARED_BASE_TIME_CACHED_CLOCK_H
#define SHARED_BASE_TIME_CACHED_CLOCK_H

#include "shared/base/time/time_value.h"

TimeValue ReadSystemClock();

TimeValue GetCachedTime();

void SetCachedClockSource(TimeValue (*source)());

#endif  // SHARED_BASE_TIME_CACHED_CLOCK_H
