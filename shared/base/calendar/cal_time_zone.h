// CCalTimeZone: a calendar time zone as a CCalDateTime points to it, and the conversion of
// a calendar value from one zone to another.
//
// Interface:
//   CCalTimeZone(tzid)        a zone named by its TZID (the CNamedItem key, under which
//                             zone tables file it);
//   GetName()                 the TZID ("" for none);
//   SetFixedOffset(seconds, location)  the zone keeps one UTC offset all year;
//   GetUtcOffset(time, &daylight) -> seconds east of UTC in force at the local time
//                             (daylight 0: a fixed offset knows no daylight time);
//   CalUTCZone()              the one zone named "UTC": offset 0, lives for the program's
//                             whole run, never filed in a zone table;
//   CalConvertTime(time, from, to)  moves a value's fields from one zone's wall clock to
//                             another's; a date-only value, equal zones and a floating
//                             value (no source zone) are not moved; a value moved to the
//                             UTC zone gets the UTC flag and no zone.
//
// Zones defined by a calendar's VTIMEZONE components, with their tables of offset
// changes, come with the calendar document; until then every zone has a fixed offset.
#ifndef SHARED_BASE_CALENDAR_CAL_TIME_ZONE_H
#define SHARED_BASE_CALENDAR_CAL_TIME_ZONE_H

#include <cstdint>

#include "shared/base/hash/named_item.h"
#include "shared/base/strings/str.h"

class CCalDateTime;

class CCalTimeZone : public CNamedItem {
 public:
  explicit CCalTimeZone(const char* tzid);

  const char* GetName() const { return key != nullptr ? key : ""; }
  const char* GetLocation() const { return location.GetTextOrEmpty(); }

  void SetFixedOffset(double seconds, const char* locationText);
  int32_t GetUtcOffset(const CCalDateTime& time, int32_t* daylight) const;

 private:
  CStr location;
  int32_t fixedOffset = 0;  // seconds east of UTC
};

const CCalTimeZone* CalUTCZone();

void CalConvertTime(CCalDateTime& time, const CCalTimeZone* from, const CCalTimeZone* to);

#endif  // SHARED_BASE_CALENDAR_CAL_TIME_ZONE_H
