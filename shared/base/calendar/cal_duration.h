// CCalDuration: an iCalendar DURATION value (RFC 5545 section 3.3.6), such as one week or
// minus fifteen minutes, as alarms, DURATION properties and periods carry it.
//
// Interface:
//   CCalDuration          plain value: negative flag, days, weeks, hours, minutes, seconds;
//   Clear()               all fields zero;
//   Parse(text) -> 0 or -3  "[+|-]P[nW][nD][T[nH][nM][nS]]"; fields are stored as they are
//                         read, so a malformed text may leave some set (callers test the
//                         result); a null or empty text answers 0 and changes nothing;
//   Format(out)           appends the text form ("P" alone for a zero duration);
//   ToSeconds()           signed length in seconds (a week is 604800 seconds);
//   Equals(other)         the fields equal, the sign not compared;
//   FromDifference(a, b)  the duration from a to b, in weeks, days, hours, minutes and
//                         seconds of UTC time;
//   CCalDateTime::AddDuration (declared with the value) moves a value by a duration: days
//                         and weeks on the calendar (a week is seven days, the time of day
//                         kept), the rest on the clock.
//
// Security: texts come from uploaded calendars; numbers saturate at the 32-bit range and
// the scan never reads past the text.
#ifndef SHARED_BASE_CALENDAR_CAL_DURATION_H
#define SHARED_BASE_CALENDAR_CAL_DURATION_H

#include <cstdint>

class CCalDateTime;
class CStr;

class CCalDuration {
 public:
  static constexpr int32_t kParseFailed = -3;

  void Clear() { *this = CCalDuration(); }
  int32_t Parse(const char* text);
  void Format(CStr& out) const;
  int64_t ToSeconds() const;
  bool Equals(const CCalDuration& other) const;
  void FromDifference(const CCalDateTime& a, const CCalDateTime& b);

  int32_t negative = 0;  // 1: the duration points back in time
  int32_t days = 0;
  int32_t weeks = 0;
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
};

#endif  // SHARED_BASE_CALENDAR_CAL_DURATION_H
