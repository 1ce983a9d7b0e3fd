// Periods and alarm triggers of iCalendar (RFC 5545 sections 3.3.9 and 3.8.6.3): a PERIOD
// value (a start and an end, or a start and a duration, joined by "/"), an RDATE value
// that is a date-time or a period, and a TRIGGER relative to an item's start or end or at
// an absolute time.
//
// Interface:
//   CCalPeriod::Parse(text) -> 0 or -3   "start/end" or "start/duration"; text without "/"
//                              answers 0 and leaves the period as it was; a null start
//                              answers 0 with nothing more read; an unreadable or zero
//                              duration answers -3;
//   CCalDateTimePeriod::Parse(text) -> 0  a date-time, else a period;
//   CalParseTrigger(text, start, end, out) -> 1 when out holds the alarm time, 0 for an
//                              empty text or one that cannot be read (out = start then);
//                              text is what follows the property name: ";RELATED=START:",
//                              ";RELATED=END:", ";VALUE=DURATION:", ";VALUE=DATE-TIME:" or
//                              the value alone (a duration from the start).
//
// Security: texts come from uploaded calendars; nothing is read past the text.
#ifndef SHARED_BASE_CALENDAR_CAL_PERIOD_H
#define SHARED_BASE_CALENDAR_CAL_PERIOD_H

#include <cstdint>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/cal_duration.h"

class CCalPeriod {
 public:
  int32_t Parse(const char* text);

  CCalDateTime start;
  CCalDateTime end;        // null when the period has a duration
  CCalDuration duration;   // zero when the period has an end
};

class CCalDateTimePeriod {
 public:
  int32_t Parse(const char* text);

  CCalDateTime time;  // set when the value is a date-time
  CCalPeriod period;  // set otherwise
};

int32_t CalParseTrigger(const char* text, const CCalDateTime& start, const CCalDateTime& end,
                        CCalDateTime& out);

#endif  // SHARED_BASE_CALENDAR_CAL_PERIOD_H
