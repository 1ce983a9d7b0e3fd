// Local time-zone offsets from the C library's zone rules (tm_gmtoff of localtime_r).
#include "shared/platform/time_zone.h"

#include <ctime>

bool LocalZoneOffsetAt(int64_t unixSeconds, int32_t* offsetSecondsEast) {
  if (offsetSecondsEast == nullptr) return false;
  const time_t value = static_cast<time_t>(unixSeconds);
  struct tm fields {};
  if (localtime_r(&value, &fields) == nullptr) return false;
  *offsetSecondsEast = static_cast<int32_t>(fields.tm_gmtoff);
  return true;
}

void ReloadTimeZoneSettings() { tzset(); }
