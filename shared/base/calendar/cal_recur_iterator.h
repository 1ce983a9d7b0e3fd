// CCalRecurIterator: the occurrences of a recurrence rule (RFC 5545 section 3.3.10) from
// a start time, one per call: the frequency steps the time by the interval, BY lists of
// finer units than the frequency expand each step, coarser ones filter, BYSETPOS picks
// positions within a month (or a month of a yearly rule), and COUNT and UNTIL end it.
// Zones' daylight rules and items' repeats are expanded with it.
//
// Interface:
//   Init(rule, start) -> 0, or -3 for a rule that cannot be expanded (MONTHLY with
//     BYWEEKNO as its only day list, WEEKLY with only BYMONTHDAY, BYYEARDAY alone outside
//     YEARLY); Next is not called then;
//   Next() -> the next occurrence, in the start's own zone and flags (no zone arithmetic),
//     or a null value once the sequence has ended: no frequency, COUNT reached, past
//     UNTIL, after the year kCalRecurLastYear, or after kCalRecurMaxRejected steps in a
//     row that matched nothing (a rule that can never match ends at once instead of
//     stepping to the bound).
// The first occurrence is the start itself, even when the BY lists do not hold it (RFC
// 5545 counts DTSTART as the first instance); where the rule moves the start (to its
// first time of day, day of the week or day of the year) the moved time counts only when
// the filtering lists hold it, and a monthly rule with BYDAY or BYMONTHDAY searches the
// start's month from its first day.
//
// Weeks begin on the rule's WKST (Monday when it names no weekday): a weekly rule's
// INTERVAL counts such weeks and its BYDAY days are those of each such week. BYWEEKNO
// numbers weeks as RFC 5545 does (CalRecurWeekNumber: week 1 is the first with four days
// of the year, so its first days may lie in the December before; -1 is the last week).
// Lists of the frequency's own unit (BYSECOND of a SECONDLY rule, BYMINUTE of MINUTELY,
// BYHOUR of HOURLY, BYMONTH of MONTHLY) are walked in turn instead of filtering every
// step, so INTERVAL does not apply to them. BYSETPOS applies within the months of MONTHLY rules and of YEARLY rules with
// BYMONTH and BYDAY.
//
// Security: rules come from uploaded calendars; every loop is bounded by the year bound
// or the count of rejected steps.
#ifndef SHARED_BASE_CALENDAR_CAL_RECUR_ITERATOR_H
#define SHARED_BASE_CALENDAR_CAL_RECUR_ITERATOR_H

#include <cstdint>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/cal_recur_rule.h"

constexpr int32_t kCalRecurLastYear = 2099;
constexpr int32_t kCalRecurMaxRejected = 1000000;

class CCalRecurIterator {
 public:
  CCalRecurIterator() = default;
  virtual ~CCalRecurIterator() = default;

  int32_t Init(const CCalRecurRule& rule, const CCalDateTime& start);
  CCalDateTime Next();

 private:
  static constexpr int32_t kDayTableSize = 366;

  // Removes values that name no real unit; false when a list given is left empty.
  bool DropInvalidValues();
  bool HasData(int32_t list) const { return hadData[list] != 0; }
  int16_t Entry(int32_t list) const { return rule.List(list)[position[list]]; }
  bool AdvanceList(int32_t list);
  bool ListHolds(int32_t list, int32_t value) const;
  bool MonthDayListHolds(int32_t day, int32_t month, int32_t year) const;
  // Whether BYWEEKNO holds the date's week, counted from the year's start or its end.
  bool WeekNumberListHolds(const CCalDateTime& date) const;
  // The weekday's place in a week that begins on weekStart (0 for weekStart).
  int32_t PlaceInWeek(int32_t weekday) const { return (weekday - weekStart + 7) % 7; }
  bool DayMatchesByDay(int32_t day) const;
  bool PassesContract() const;
  bool DayIsValid() const;

  bool StepUnit(int32_t list, int32_t ownFrequency, int8_t& field,
                void (CCalRecurIterator::*carry)(int32_t), void (CCalRecurIterator::*self)(int32_t));
  bool NextSecond();
  bool NextMinute();
  bool NextHour();
  void NextDay();
  bool NextWeekdayInWeek();
  void NextWeek();
  bool NextMonth();
  void NextYear();
  bool Step();

  void IncrementSecond(int32_t count);
  void IncrementMinute(int32_t count);
  void IncrementHour(int32_t count);
  void IncrementMonthDay(int32_t count);
  void IncrementMonth();
  void IncrementYear(int32_t count) { last.year = static_cast<int16_t>(last.year + count); }

  bool FillYearDays(int32_t year);
  bool AdvanceToYearWithDays();
  void SetDayFromTable();

  CCalDateTime start;
  CCalDateTime last;
  int32_t occurrences = 0;
  CCalRecurRule rule;
  int16_t dayTable[kDayTableSize] = {};
  int16_t dayIndex = 0;
  int16_t position[CCalRecurRule::kListCount] = {};
  int16_t hadData[CCalRecurRule::kListCount] = {};
  int32_t interval = 1;
  int32_t weekStart = kCalMonday;  // the rule's WKST, 1 = Sunday ... 7
  bool dayValid = true;     // MONTHLY: the day last stands on is one of the rule's
  bool firstTaken = false;  // the start (or its moved form) was offered
  bool ended = false;
};

#endif  // SHARED_BASE_CALENDAR_CAL_RECUR_ITERATOR_H
