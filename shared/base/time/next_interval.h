// SecondsToNextInterval: how long until the next run of a task that repeats every
// `period` seconds, counted from an anchor time of day.
//
// Interface:
//   SecondsToNextInterval(anchor, period)        for now;
//   SecondsToNextIntervalAt(anchor, period, now) for a given now.
// anchor is read for its UTC hour and minute (a time of day as ParseDuration gives it);
// now for its local hour, minute and second. The answer lies in 1..period; 0 when period
// is 0.
#ifndef SHARED_BASE_TIME_NEXT_INTERVAL_H
#define SHARED_BASE_TIME_NEXT_INTERVAL_H

#include <cstdint>

#include "shared/base/time/time_value.h"

int32_t SecondsToNextInterval(TimeValue anchor, int32_t period);

int32_t SecondsToNextIntervalAt(TimeValue anchor, int32_t period, TimeValue now);

#endif  // SHARED_BASE_TIME_NEXT_INTERVAL_H
