// Calendar arithmetic of the calendar model: leap years, month lengths, day of year, day
// of week, week numbers and Julian day numbers, as the recurrence rules and the zone
// tables count days.
//
// Interface:
//   CalIsLeapYear(year)             1/0: up to and including 1752 every fourth year (the
//                                   Julian rule), after it the Gregorian rule;
//   CalDaysInMonth(month, year)     28-31 for months 1-12; 0 for any other month;
//   CalDayOfYear(year, month, day)  days before the month plus day (1 = 1 January);
//   CalDateFromDayOfYear(n, year)   the date of day n of the year; n may reach one year
//                                   back (n <= 0) or forward (n past the year's length);
//                                   further out month and day stay 0;
//   CalDayOfWeek(date)              1 = Sunday ... 7 = Saturday;
//   CalStartDayOfWeek(date)         day of year of the Sunday that starts the date's week
//                                   (0 or negative in the first days of a year);
//   CalWeekNumber(date)             (day of year - weekday) / 7, weekday 0 = Sunday;
//   CalWeekStartDayOfYear(date, weekStart)  day of year of the day that begins the date's
//                                   week when weeks begin on weekStart (1 = Sunday ... 7;
//                                   any other value: Monday); 0 or negative in the first
//                                   days of a year;
//   CalRecurWeekNumber(date, weekStart, &weeksInYear)  the week number of RFC 5545's
//                                   BYWEEKNO (ISO 8601 for weekStart Monday): weeks begin
//                                   on weekStart, week 1 is the first with at least four
//                                   days of the year, the days before it are in the last
//                                   week of the year before and the days after the last
//                                   week in week 1 of the year after; weeksInYear (may be
//                                   null) gets the number of weeks, 52 or 53, of the year
//                                   the date's week belongs to;
//   CalToJulianDay(record)          the Julian day of the record's date and time (Meeus:
//                                   Gregorian calendar from 1582-10-15, Julian before);
//                                   also fills the weekday;
//   CalFromJulianDay(record)        date, time, weekday and day of year of record.julianDay;
//   CalNthWeekdayOfMonth(weekday, position, date)  day of the month of the position-th
//                                   such weekday (1 = Sunday) of the date's month: counted
//                                   from the start for position > 0 (0 counts as 1), from
//                                   the end for position < 0; the answer may fall outside
//                                   the month (a fifth Monday that does not exist), which
//                                   callers test.
#ifndef SHARED_BASE_CALENDAR_CAL_ARITHMETIC_H
#define SHARED_BASE_CALENDAR_CAL_ARITHMETIC_H

#include <cstdint>

#include "shared/base/calendar/cal_date_time.h"

// A date and time broken down around its Julian day.
struct CalJulianDayRecord {
  double julianDay = 0;
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  double hours = 0;
  double minutes = 0;
  double seconds = 0;
  int32_t weekday = 0;    // 0 = Sunday ... 6 = Saturday
  int32_t dayOfYear = 0;  // 1 = 1 January
};

int32_t CalIsLeapYear(int32_t year);
int32_t CalDaysInMonth(int32_t month, int32_t year);
int32_t CalDayOfYear(int32_t year, int32_t month, int32_t day);
CCalDateTime CalDateFromDayOfYear(int32_t dayNumber, int32_t year);
int32_t CalDayOfWeek(const CCalDateTime& date);
int32_t CalStartDayOfWeek(const CCalDateTime& date);
int32_t CalWeekNumber(const CCalDateTime& date);
int32_t CalWeekStartDayOfYear(const CCalDateTime& date, int32_t weekStart);
int32_t CalRecurWeekNumber(const CCalDateTime& date, int32_t weekStart, int32_t* weeksInYear);
double CalToJulianDay(CalJulianDayRecord& record);
void CalFromJulianDay(CalJulianDayRecord& record);
int32_t CalNthWeekdayOfMonth(int32_t weekday, int32_t position, const CCalDateTime& date);

#endif  // SHARED_BASE_CALENDAR_CAL_ARITHMETIC_H
