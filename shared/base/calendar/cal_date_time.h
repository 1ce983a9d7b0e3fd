// CCalDateTime: an iCalendar DATE or DATE-TIME value (RFC 5545) with an optional time
// zone, as the calendar model, the web layer's date helpers and the foundation's calendar
// class read, compare, shift and write it.
//
// Interface:
//   CCalDateTime          plain value: year, month, day, hour, minute, second, flags
//                         (kUtc, kDateOnly, kDaylight) and a borrowed zone (null: floating
//                         time); IsNull, IsSet, IsUtc (the flag, or the UTC zone);
//   Parse(text) -> 0 or -3  "YYYYMMDD" (a date), "YYYYMMDDTHHMMSS" (floating, or in the
//                         zone the value had), the same with "Z" (UTC), "YYYYMMDDZ" (a UTC
//                         date) and "TZID=UTC:..." / "TZID=UTC;..." (UTC); a null or empty
//                         text answers 0 and leaves the value as it was; named zones are
//                         resolved by the calendar's property readers, not here;
//   AppendTZIDParam(out), AppendValue(out), Format(out)  the text forms: "TZID=<name>",
//                         the value ("Z" for UTC), and both joined by ":";
//   ToTime(toUtc) -> seconds since 1970: with toUtc a zoned value is moved to UTC first
//                         (a floating one counts as UTC); 0 for a null value, -1 before
//                         1970 or for a month outside 1-12;
//   SetFromTime(time, utc), FromTimeFields(time)  the fields of a time;
//   ConvertToUtcInPlace, Adjust(days, hours, minutes, seconds) -> the length of the last
//                         month looked at, Normalize, SetWeekNumber(n), AddMonths(n);
//   AddDuration(duration)  (cal_duration.h) weeks and days on the calendar, the rest on
//                         the clock;
//   ToCalendarDate, FromCalendarDate, CompareDate  with CCalendarDate;
//   WriteBinary(file), ReadBinary(file)  the 5-byte binary form (below);
//   free functions FromTime, CalNow, CalToday, CalNowInZone, Compare,
//                         CompareIgnoringDateOnly, ConvertToZone.
//
// Binary form: the value's UTC time as a 32-bit little-endian count, read unsigned, so it
// covers 1970-01-01 to 2106-02-07 06:28:14; then the flags byte. Times outside that range
// are stored as 0xFFFFFFFF, which reads back as no time (fields cleared). The zone is not
// stored. Times in memory are 64-bit, so dates after 2038 work everywhere else.
//
// Security: texts come from browsers and uploaded calendars; Parse reads fixed-width
// digits only and never reads past the text, and a malformed text is refused with -3 and
// leaves the value as it was.
#ifndef SHARED_BASE_CALENDAR_CAL_DATE_TIME_H
#define SHARED_BASE_CALENDAR_CAL_DATE_TIME_H

#include <cstdint>
#include <cstdio>

#include "shared/base/time/time_value.h"

class CCalDuration;
class CCalendarDate;
class CCalTimeZone;
class CStr;

class CCalDateTime {
 public:
  static constexpr uint8_t kUtc = 0x01;
  static constexpr uint8_t kDateOnly = 0x02;
  static constexpr uint8_t kDaylight = 0x04;
  static constexpr int32_t kParseFailed = -3;
  static constexpr int32_t kBinarySize = 5;

  bool IsNull() const {
    return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0;
  }
  bool IsSet() const;
  bool IsUtc() const;
  bool IsDateOnly() const { return (flags & kDateOnly) != 0; }

  int32_t Parse(const char* text);
  bool AppendTZIDParam(CStr& out) const;
  bool AppendValue(CStr& out) const;
  bool Format(CStr& out) const;

  TimeValue ToTime(bool toUtc) const;
  void SetFromTime(TimeValue time, bool utc);
  static CCalDateTime FromTimeFields(TimeValue time);

  void ConvertToUtcInPlace();
  int32_t Adjust(int32_t days, int32_t hours, int32_t minutes, int32_t seconds);
  CCalDateTime Normalize() const;
  void SetWeekNumber(int32_t week);
  void AddMonths(int32_t months);
  void AddDuration(const CCalDuration& duration);

  bool ToCalendarDate(CCalendarDate& date) const;
  bool FromCalendarDate(CCalendarDate& date);
  int32_t CompareDate(CCalendarDate& date) const;

  // Answer 4 per complete time field plus 1 per flags byte (5 when complete); ReadBinary
  // answers 0 when the time cannot be read and leaves the value as it was.
  int32_t WriteBinary(FILE* file) const;
  int32_t ReadBinary(FILE* file);

  int16_t year = 0;
  int8_t month = 0;
  int8_t day = 0;
  int8_t hour = 0;
  int8_t minute = 0;
  int8_t second = 0;
  uint8_t flags = 0;
  const CCalTimeZone* zone = nullptr;  // borrowed; null: floating time
};

// The time broken down as UTC into a value in the UTC zone; dateOnly marks it a date
// (the time fields stay); otherwise a given zone replaces the UTC zone (the UTC flag set
// when it is the UTC zone). The fields are not moved into that zone.
CCalDateTime FromTime(TimeValue time, bool dateOnly, const CCalTimeZone* zone);
// local 0: now in UTC; 1: the local wall clock now, floating.
CCalDateTime CalNow(int32_t local);
CCalDateTime CalToday();
CCalDateTime CalNowInZone(const CCalTimeZone* zone);

// -1, 0 or 1 as a is earlier, equal or later, both taken to UTC; a date-only value comes
// before a date-time on the same day, and two date-only values compare by date.
int32_t Compare(const CCalDateTime& a, const CCalDateTime& b);
// As Compare, but the times are compared whenever the dates are equal and not both are
// date-only.
int32_t CompareIgnoringDateOnly(const CCalDateTime& a, const CCalDateTime& b);
// A copy in the zone: a zoned value is moved, a floating one relabelled, a date-only one
// returned unchanged.
CCalDateTime ConvertToZone(const CCalDateTime& value, const CCalTimeZone* zone);

#endif  // SHARED_BASE_CALENDAR_CAL_DATE_TIME_H
