// CCalendarDate: the date-time value of the web calendar and of the settings' month and
// weekday lists: one Gregorian calendar of ICU with a has-value and a changed flag,
// switching between the local zone and UTC, durations, comparisons, the iCalendar and
// ISO text forms and localised formats. The zones and formats come from the process's
// CDateFormatter (date_formatter.h).
//
// Interface:
//   construction, copy (Assign), Clear, IsValid, Recompute;
//   setters SetDate(year, month 0-based, day), SetYear, SetMonth (1..11 as they stand,
//     any other value January), SetDay, SetHour, SetMinute, SetSecond, SetMillisecond,
//     ClearTime, SetDateFromTm, SetToday, SetNow, SetUnixTimeLocal, SetUnixTimeUtc,
//     AddMilliseconds, SetWeekday(0 = Sunday .. 6, mondayFirst) (arguments are taken as
//     unsigned 16-bit values);
//   getters GetYear, GetMonth (0-based), GetDay, GetHour, GetMinute, GetSecond,
//     GetMillisecond, GetWeekday (0 = Sunday), GetWeekOfYear(1 Monday first, 2 Sunday
//     first), GetTimeInMillis, GetUnixTime, IsDateOnly, IsSameDay, LastDayOfMonth;
//   zones IsLocalZone, IsUtc, ToLocalZone, ToUtc (1 when switched, 0 when already there);
//   comparisons of the instants Equal, NotEqual, After, Before, AtOrAfter, AtOrBefore;
//   AddDuration, SubtractDuration, Difference (this minus other, larger fields first),
//     DifferenceMs;
//   texts (the content of out replaced by ISO-8859-1 bytes; 1, or 0 without a calendar
//     or usable format, out then unchanged) FormatWithPattern, FormatDateShort,
//     FormatTimeShort, FormatDateTimeShort and FormatDateTimeNoSeconds (both without the
//     seconds), FormatIso (with 'Z' in UTC), FormatICal, FormatNumericDate;
//   parsers (1, or 0 for a text they cannot use) SetTimeFromText, SetFromIsoText,
//     ParseWithPattern (the text in the ANSI code page), SetFromICalText.
//
// A value that was never set reads as ICU's cleared state, 1970-01-01 00:00:00 in its
// zone. Set fields are computed lazily; Recompute forces that before a zone switch so that
// the instant kept across the switch is the one the fields describe.
//
// Concurrency: a CCalendarDate belongs to one thread at a time; the shared formats are
// used under the formatter's lock.
#ifndef SHARED_BASE_CALENDAR_CALENDAR_DATE_H
#define SHARED_BASE_CALENDAR_CALENDAR_DATE_H

#include <unicode/uversion.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "shared/base/calendar/duration.h"
#include "shared/base/time/time_value.h"

U_NAMESPACE_BEGIN
class DateFormat;
class GregorianCalendar;
class TimeZone;
U_NAMESPACE_END

class CXStr;

class CCalendarDate {
 public:
  CCalendarDate();
  CCalendarDate(const CCalendarDate& other);
  CCalendarDate& operator=(const CCalendarDate& other);
  virtual ~CCalendarDate();

  // --- State ---------------------------------------------------------------------------
  void Assign(const CCalendarDate& other);
  void Recompute();
  bool IsValid() const;
  int32_t Clear();
  bool HasValue() const { return hasValue != 0; }

  // --- Setters -------------------------------------------------------------------------
  void SetDate(uint16_t year, uint16_t month, uint16_t day);
  void SetYear(uint16_t year);
  void SetMonth(uint16_t month);
  void SetDay(uint16_t day);
  void SetHour(uint16_t hour);
  void SetMinute(uint16_t minute);
  void SetSecond(uint16_t second);
  void SetMillisecond(uint16_t millisecond);
  void ClearTime();
  void SetDateFromTm(const struct tm& fields);
  void SetToday();
  void SetNow();
  void SetUnixTimeLocal(TimeValue time);
  void SetUnixTimeUtc(TimeValue time);
  void AddMilliseconds(double milliseconds);
  void SetWeekday(uint16_t weekday, bool mondayFirst);

  // --- Getters -------------------------------------------------------------------------
  int32_t GetYear();
  int32_t GetMonth() const;
  int32_t GetDay() const;
  int32_t GetHour() const;
  int32_t GetMinute() const;
  int32_t GetSecond() const;
  int32_t GetMillisecond() const;
  int32_t GetWeekday() const;
  int32_t GetWeekOfYear(int32_t firstDay);
  double GetTimeInMillis() const;
  TimeValue GetUnixTime(bool utc) const;
  bool IsDateOnly() const;
  bool IsSameDay(const CCalendarDate& other) const;
  void LastDayOfMonth(CCalendarDate& out) const;

  // --- Zones ---------------------------------------------------------------------------
  bool IsLocalZone() const;
  bool IsUtc() const;
  int32_t ToLocalZone();
  int32_t ToUtc();

  // --- Comparisons of the instants ---------------------------------------------------
  bool Equal(const CCalendarDate& other) const;
  bool NotEqual(const CCalendarDate& other) const { return !Equal(other); }
  bool After(const CCalendarDate& other) const;
  bool Before(const CCalendarDate& other) const;
  bool AtOrAfter(const CCalendarDate& other) const { return After(other) || Equal(other); }
  bool AtOrBefore(const CCalendarDate& other) const { return Before(other) || Equal(other); }

  // --- Durations -----------------------------------------------------------------------
  void AddDuration(const CDuration& duration);
  void SubtractDuration(const CDuration& duration);
  CDuration Difference(const CCalendarDate& other) const;
  double DifferenceMs(const CCalendarDate& other) const;

  // --- Texts ---------------------------------------------------------------------------
  int32_t FormatWithPattern(CXStr& out, const char* pattern);
  int32_t FormatDateShort(CXStr& out);
  int32_t FormatTimeShort(CXStr& out);
  int32_t FormatDateTimeShort(CXStr& out);
  int32_t FormatDateTimeNoSeconds(CXStr& out);
  int32_t FormatIso(CXStr& out);
  void FormatICal(CXStr& out);
  void FormatNumericDate(CXStr& out);

  // --- Parsers -------------------------------------------------------------------------
  int32_t SetTimeFromText(const char* text);
  int32_t SetFromIsoText(const char* text);
  int32_t ParseWithPattern(const char* text, const char* pattern);
  int32_t SetFromICalText(const char* text);

 private:
  void MarkSet();
  // Sets the instant (milliseconds since 1970) and hasValue.
  void SetInstant(double milliseconds);
  int32_t Get(int32_t field) const;
  void SetField(int32_t field, int32_t value);
  void AddFields(const CDuration& duration, int32_t sign);
  int32_t SwitchZone(const icu::TimeZone& zone);
  int32_t FormatWith(icu::DateFormat* format, CXStr& out);

  uint8_t hasValue = 0;
  uint8_t changed = 0;
  std::unique_ptr<icu::GregorianCalendar> calendar;
};

#endif  // SHARED_BASE_CALENDAR_CALENDAR_DATE_H
