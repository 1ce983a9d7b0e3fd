// Local time-zone offsets, in place of Windows' GetTimeZoneInformation and the C runtime's
// _tzset.
//
// Interface:
//   LocalZoneOffsetAt(unixSeconds, &offset)  the offset of local time east of UTC, in
//       seconds, in force at that instant (daylight time included), by the zone rules of
//       the C library (TZ, else /etc/localtime); false when the instant cannot be
//       converted;
//   ReloadTimeZoneSettings()                 makes the C library read TZ and the zone
//       files again (tzset).
//
// The offset is asked for each instant rather than read once for the process: the answer
// differs on the two sides of a daylight-saving change, and an offset read at start-up
// would put every local "+hhmm" an hour off for half of the year.
#ifndef SHARED_PLATFORM_TIME_ZONE_H
#define SHARED_PLATFORM_TIME_ZONE_H

#include <cstdint>

bool LocalZoneOffsetAt(int64_t unixSeconds, int32_t* offsetSecondsEast);

void ReloadTimeZoneSettings();

#endif  // SHARED_PLATFORM_TIME_ZONE_H
