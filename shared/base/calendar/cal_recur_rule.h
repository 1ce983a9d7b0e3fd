// CCalRecurRule: a recurrence rule (an RRULE or EXRULE value, RFC 5545 section 3.3.10)
// read into fixed tables, such as "FREQ=MONTHLY;BYDAY=-1FR;COUNT=10".
//
// Interface:
//   frequencies kCalSecondly ... kCalYearly, kCalNoFrequency; weekdays kCalSunday (1) ...
//   kCalSaturday (7), 0 none;
//   a BYDAY entry is sign * (weekday + 8 * position), position 0 meaning every such
//   weekday (TU is 3, 2MO is 18, -1SU is -9): CalDayCode, CalDayCodeWeekday,
//   CalDayCodePosition;
//   nine BY lists by index (kBySecond ... kBySetPos), each ended by kListEnd unless full:
//   HasList(index), GetList(name), List(index), ListRoom(index), ListName(index);
//   Zero(), Clear() (no frequency, interval 1, week start MO, no lists);
//   Parse(text) -> 0 or -3 (null or empty text); names are case-sensitive; clauses that
//   are not understood (X- parts, malformed clauses) are skipped; the first FREQ wins;
//   Format(out) -> false for a rule without frequency (out emptied), else appends the
//   text without "RRULE:", WKST unless it is the default MO, and every stored value of
//   every list;
//   CalFrequencyFromName, CalFrequencyName, CalWeekdayFromName, CalWeekdayName.
//
// Security: rules come from uploaded calendars; every list is bounded by its room and
// values beyond it are dropped.
#ifndef SHARED_BASE_CALENDAR_CAL_RECUR_RULE_H
#define SHARED_BASE_CALENDAR_CAL_RECUR_RULE_H

#include <cstdint>

#include "shared/base/calendar/cal_date_time.h"

class CStr;

enum : int32_t {
  kCalSecondly = 0,
  kCalMinutely = 1,
  kCalHourly = 2,
  kCalDaily = 3,
  kCalWeekly = 4,
  kCalMonthly = 5,
  kCalYearly = 6,
  kCalNoFrequency = 7,
};

enum : int32_t {
  kCalNoWeekday = 0,
  kCalSunday = 1,
  kCalMonday = 2,
  kCalSaturday = 7,
};

class CCalRecurRule {
 public:
  enum : int32_t {
    kBySecond = 0,
    kByMinute,
    kByHour,
    kByDay,
    kByMonthDay,
    kByYearDay,
    kByWeekNo,
    kByMonth,
    kBySetPos,
    kListCount,
  };
  static constexpr int16_t kListEnd = 0x7F7F;

  CCalRecurRule() { Clear(); }

  void Zero();
  void Clear();
  int32_t Parse(const char* text);
  bool Format(CStr& out) const;

  bool HasList(int32_t index) const;
  int16_t* GetList(const char* name);
  int16_t* List(int32_t index);
  const int16_t* List(int32_t index) const;
  static int32_t ListRoom(int32_t index);
  static const char* ListName(int32_t index);
  // The number of values stored in the list (up to the marker or its room).
  int32_t ListLength(int32_t index) const;

  int32_t frequency = kCalNoFrequency;
  CCalDateTime until;  // null without UNTIL
  int32_t count = 0;   // 0 without COUNT
  int16_t interval = 1;
  int32_t weekStart = kCalMonday;
  int16_t bySecond[61];
  int16_t byMinute[61];
  int16_t byHour[25];
  int16_t byDay[364];
  int16_t byMonthDay[32];
  int16_t byYearDay[367];
  int16_t byWeekNo[54];
  int16_t byMonth[13];
  int16_t bySetPos[367];
};

int32_t CalFrequencyFromName(const char* name);
const char* CalFrequencyName(int32_t frequency);
int32_t CalWeekdayFromName(const char* name);
const char* CalWeekdayName(int32_t weekday);

inline int32_t CalDayCodeWeekday(int32_t code) { return (code < 0 ? -code : code) % 8; }
inline int32_t CalDayCodePosition(int32_t code) {
  const int32_t magnitude = code < 0 ? -code : code;
  const int32_t position = (magnitude - magnitude % 8) / 8;
  return code < 0 ? -position : position;
}
inline int32_t CalDayCode(int32_t weekday, int32_t position) {
  return position < 0 ? -(weekday - 8 * position) : weekday + 8 * position;
}

#endif  // SHARED_BASE_CALENDAR_CAL_RECUR_RULE_H
