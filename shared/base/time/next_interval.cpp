// SecondsToNextInterval: the seconds elapsed since the anchor's time of day, taken
// modulo the period.
#include "shared/base/time/next_interval.h"

#include <ctime>

#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_conversions.h"

// Works out how far the local time of day lies past the anchor's UTC hour and minute, and answers
// what is left of the current period.
int32_t SecondsToNextInterval(TimeValue anchor, int32_t period) {
  return SecondsToNextIntervalAt(anchor, period, ReadSystemClock());
}

int32_t SecondsToNextIntervalAt(TimeValue anchor, int32_t period, TimeValue now) {
  if (period == 0) return 0;
  struct tm anchorFields {};
  GmTimeInto(&anchor, &anchorFields);
  struct tm nowFields {};
  if (const struct tm* local = LocalTimeOf(now)) nowFields = *local;
  int64_t minutes = nowFields.tm_min + 60 * nowFields.tm_hour - anchorFields.tm_min -
                    60 * anchorFields.tm_hour;
  // The added day keeps elapsed positive: 01:00 with a 02:00 anchor gives 1380 minutes, so 3600
  // seconds remain of 86400.
  if (nowFields.tm_hour <= anchorFields.tm_hour) minutes += 1440;
  const int64_t elapsed = nowFields.tm_sec + 60 * minutes;
  return static_cast<int32_t>(period - elapsed % period);
}
