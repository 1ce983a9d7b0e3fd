// CTimeRange: the time-of-day test.
#include "shared/base/time/time_range.h"

#include "shared/base/time/time_conversions.h"

// Holds a range as two seconds-of-day values and compares the local time of day with them.
void CTimeRange::SetHM(int32_t h1, int32_t m1, int32_t h2, int32_t m2) {
  SetHMS(h1, m1, 0, h2, m2, 0);
}

void CTimeRange::SetHMS(int32_t h1, int32_t m1, int32_t s1, int32_t h2, int32_t m2,
                        int32_t s2) {
  start = h1 * 3600 + m1 * 60 + s1;
  end = h2 * 3600 + m2 * 60 + s2;
}

int CTimeRange::Contains(TimeValue time) const {
  if (start == 0 && end == 0) return 1;
  const struct tm* local = LocalTimeOf(time);
  const int32_t seconds = local ? local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec : 0;
  const bool afterStart = start == 0 || seconds > start;
  const bool beforeEnd = end != 0 && seconds < end;
  // Over midnight one side is enough: for 22:00-06:00, 23:00 passes the start and 05:00 the end.
  // An end of 0 also comes here and leaves only the start to decide.
  if (start >= end) return afterStart || beforeEnd ? 1 : 0;
  return afterStart && beforeEnd ? 1 : 0;
}
