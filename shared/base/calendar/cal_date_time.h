// CCalDateTime: an iCalendar DATE or DATE-TIME value (RFC 5545) as the calendar model
// keeps it, with what the web layer and the foundation's calendar class need of it so
// far: reading the texts browsers and pages submit, turning them into seconds, writing
// them back, and the conversions to and from CCalendarDate.
//
// Interface:
//   CCalDateTime          plain value: year, month, day, hour, minute, second, flags
//                         (kUtc, kDateOnly, kDaylight); IsNull, IsSet, IsUtc;
//   Parse(text) -> 0 or -3  "YYYYMMDD" (a date), "YYYYMMDDTHHMMSS" (floating),
//                         the same with "Z" (UTC), "YYYYMMDDZ" (a UTC date) and
//                         "TZID=UTC:..." / "TZID=UTC;..." (UTC); a null or empty text
//                         answers 0 and leaves the value as it was;
//   ToTime(toUtc) -> seconds since 1970, 0 for a null value, -1 before 1970 or for a
//                         month outside 1-12;
//   AppendValue(out), Format(out)  the value in its text form ("Z" for UTC);
//   ToCalendarDate(date)  fills the calendar date: UTC or the local zone, then the
//                         fields (month 0-based there); true;
//   FromCalendarDate(date)  the fields of the calendar date, UTC when it is in UTC; true;
//   CompareDate(date)     year, else month, else day difference (this minus the date:
//                         negative when this value is earlier, 0 on the same day);
//   CalIsLeapYear, CalDaysInMonth.
//
// Zones: only UTC and floating values exist yet; named zones come with the calendar's
// time-zone tables, and a floating value counts as UTC when turned into seconds.
// Times are 64-bit, so dates after 2038 work.
//
// Security: texts come from browsers; Parse reads fixed-width digits only and never
// reads past the text, and a malformed text is refused with -3.
#ifndef SHARED_BASE_CALENDAR_CAL_DATE_TIME_H
#define SHARED_BASE_CALENDAR_CAL_DATE_TIME_H

#include <cstdint>

#include "shared/base/time/time_value.h"

class CCalendarDate;
class CStr;

class CCalDateTime {
 public:
  static constexpr uint8_t kUtc = 0x01;
  static constexpr uint8_t kDateOnly = 0x02;
  static constexpr uint8_t kDaylight = 0x04;
  static constexpr int32_t kParseFailed = -3;

  bool IsNull() const {
    return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0;
  }
  bool IsSet() const;
  bool IsUtc() const { return (flags & kUtc) != 0; }
  bool IsDateOnly() const { return (flags & kDateOnly) != 0; }

  int32_t Parse(const char* text);
  TimeValue ToTime(bool toUtc) const;
  bool AppendValue(CStr& out) const;
  bool Format(CStr& out) const;
  bool ToCalendarDate(CCalendarDate& date) const;
  bool FromCalendarDate(CCalendarDate& date);
  int32_t CompareDate(CCalendarDate& date) const;

  int16_t year = 0;
  int8_t month = 0;
  int8_t day = 0;
  int8_t hour = 0;
  int8_t minute = 0;
  int8_t second = 0;
  uint8_t flags = 0;
};

// Up to and including 1752 every fourth year; after it the Gregorian rule.
int32_t CalIsLeapYear(int32_t year);
// 28-31 for months 1-12; 0 for any other month.
int32_t CalDaysInMonth(int32_t month, int32_t year);

#endif  // SHARED_BASE_CALENDAR_CAL_DATE_TIME_H
