// CTimeRange: a range of times of day, such as the hours during which a task may run.
//
// Interface:
//   CTimeRange(start, end)   seconds of the day (hour x 3600 + minute x 60 + second);
//   SetHM(h1, m1, h2, m2), SetHMS(h1, m1, s1, h2, m2, s2);
//   Contains(time)           1 when the local time of day of `time` lies in the range.
//
// The range 0..0 is empty and contains every time. A start of 0 means "from midnight",
// an end of 0 "to midnight". The start second itself lies outside a range whose start is
// not 0, and so does the end second. A range whose start is not below its end runs over
// midnight (22:00-06:00 holds 23:00 and 05:00).
#ifndef SHARED_BASE_TIME_TIME_RANGE_H
#define SHARED_BASE_TIME_TIME_RANGE_H

#include <cstdint>

#include "shared/base/time/time_value.h"

class CTimeRange {
 public:
  CTimeRange() = default;
  CTimeRange(int32_t startSeconds, int32_t endSeconds) : start(startSeconds), end(endSeconds) {}

  void SetHM(int32_t h1, int32_t m1, int32_t h2, int32_t m2);
  void SetHMS(int32_t h1, int32_t m1, int32_t s1, int32_t h2, int32_t m2, int32_t s2);
  int Contains(TimeValue time) const;

  int32_t start = 0;
  int32_t end = 0;
};

#endif  // SHARED_BASE_TIME_TIME_RANGE_H
