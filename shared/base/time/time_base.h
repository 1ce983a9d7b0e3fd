// The millisecond clock of the process: wall-clock seconds at start-up plus the monotonic
// counter's progress since then.
//
// Interface:
//   InitTimeBase()  once at start-up of the application: re-reads the zone settings, and
//                   stores the counter's ticks per millisecond, the counter and the time now;
//   GetTimeMs()     start time x 1000 + milliseconds the counter counted since.
//
// GetTimeMs never goes back when the wall clock is set back, and it sets the base up on
// its first call when InitTimeBase has not run yet (the counter's rate would otherwise be
// zero and the division undefined).
#ifndef SHARED_BASE_TIME_TIME_BASE_H
#define SHARED_BASE_TIME_TIME_BASE_H

#include <cstdint>

void InitTimeBase();

uint64_t GetTimeMs();

#endif  // SHARED_BASE_TIME_TIME_BASE_H
