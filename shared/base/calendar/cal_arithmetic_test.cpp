// Tests of the calendar arithmetic: the edge cases of the day-of-year, week and Julian-day
// functions, and every day from 1753 to 2400 against Python's datetime (ISO weeks
// included).
#include "shared/base/calendar/cal_arithmetic.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/platform/testing/run_program.h"

namespace {

// Debian's interpreter (a python3 found first on PATH may be another one).
constexpr char kPython[] = "/usr/bin/python3";

// Every day of 1753-2400: year, month, day, weekday (0 = Sunday), day of year, the
// Julian day at midnight (the proleptic ordinal day moved to the Julian epoch), and the
// ISO 8601 week with the number of weeks of its year.
constexpr char kDaysScript[] = R"(
import datetime
day = datetime.date(1753, 1, 1)
end = datetime.date(2400, 12, 31)
out = []
while day <= end:
    iso_year, iso_week = day.isocalendar()[:2]
    out.append('%d %d %d %d %d %.1f %d %d' % (day.year, day.month, day.day, day.isoweekday() % 7,
               day.timetuple().tm_yday, day.toordinal() + 1721424.5, iso_week,
               datetime.date(iso_year, 12, 28).isocalendar()[1]))
    day += datetime.timedelta(days=1)
print('\n'.join(out))
)";

CCalDateTime Date(int32_t year, int32_t month, int32_t day) {
  CCalDateTime date;
  date.year = static_cast<int16_t>(year);
  date.month = static_cast<int8_t>(month);
  date.day = static_cast<int8_t>(day);
  return date;
}

TEST(CalArithmeticTest, LeapYearsAndMonthLengths) {
  EXPECT_EQ(CalIsLeapYear(1700), 1);  // every fourth year up to 1752
  EXPECT_EQ(CalIsLeapYear(1800), 0);
  EXPECT_EQ(CalIsLeapYear(1900), 0);
  EXPECT_EQ(CalIsLeapYear(2000), 1);
  EXPECT_EQ(CalDaysInMonth(2, 2024), 29);
  EXPECT_EQ(CalDaysInMonth(2, 2023), 28);
  EXPECT_EQ(CalDaysInMonth(4, 2023), 30);
  EXPECT_EQ(CalDaysInMonth(13, 2023), 0);
  EXPECT_EQ(CalDaysInMonth(0, 2023), 0);
}

TEST(CalArithmeticTest, DateFromDayOfYearStepsOneYearAtMost) {
  const struct {
    int32_t dayNumber, year;
    int32_t resultYear, month, day;
  } cases[] = {
      {0, 2024, 2023, 12, 31},  {367, 2024, 2025, 1, 1}, {60, 2024, 2024, 2, 29},
      {425, 2024, 2025, 2, 28}, {1, 2023, 2023, 1, 1},   {365, 2023, 2023, 12, 31},
      {-365, 2024, 2023, 0, 0}, {800, 2024, 2025, 0, 0},
  };
  for (const auto& c : cases) {
    const CCalDateTime date = CalDateFromDayOfYear(c.dayNumber, c.year);
    EXPECT_EQ(date.year, c.resultYear) << c.dayNumber << " " << c.year;
    EXPECT_EQ(date.month, c.month) << c.dayNumber << " " << c.year;
    EXPECT_EQ(date.day, c.day) << c.dayNumber << " " << c.year;
    EXPECT_EQ(date.hour + date.minute + date.second + date.flags, 0);
  }
}

TEST(CalArithmeticTest, WeeksStartOnSunday) {
  EXPECT_EQ(CalDayOfWeek(Date(2000, 1, 1)), 7);  // a Saturday
  EXPECT_EQ(CalDayOfWeek(Date(2024, 3, 3)), 1);  // a Sunday
  // 2023 began on a Sunday, 2022 on a Saturday.
  EXPECT_EQ(CalStartDayOfWeek(Date(2023, 1, 1)), 1);
  EXPECT_EQ(CalStartDayOfWeek(Date(2022, 1, 1)), -5);
  EXPECT_EQ(CalStartDayOfWeek(Date(2022, 1, 2)), 2);
  EXPECT_EQ(CalWeekNumber(Date(2022, 1, 1)), 0);
  EXPECT_EQ(CalWeekNumber(Date(2022, 1, 9)), 1);
  EXPECT_EQ(CalWeekNumber(Date(2022, 12, 31)), 51);
}

// Weeks that begin on other days than Monday (ISO weeks are compared with Python below):
// week 1 is the first with four days of the year, whatever day begins the weeks.
TEST(CalArithmeticTest, RecurrenceWeeksBeginOnTheWeekStart) {
  const struct {
    int32_t year, month, day, weekStart;
    int32_t weekBegin, week, weeks;
  } cases[] = {
      // 2022 began on a Saturday: with Sunday weeks its 1 January closes 2021's last week.
      {2022, 1, 1, 1, -5, 52, 52},
      {2022, 1, 2, 1, 2, 1, 52},
      {2022, 1, 1, 2, -4, 52, 52},  // and with Monday weeks too (ISO 2021-W52)
      {2022, 1, 1, 7, 1, 1, 52},    // Saturday weeks: the week of 1 January is week 1
      // 1997 began on a Wednesday; its 29 December begins 1998's first Monday week (of
      // 53), but of Sunday weeks it lies in 1997's 53rd, which holds three 1998 days.
      {1997, 12, 29, 2, 363, 1, 53},
      {1997, 12, 29, 1, 362, 53, 53},
      {1997, 1, 1, 4, 1, 1, 52},  // Wednesday weeks begin on 1 January
      // 2015 has 53 Monday weeks; 2016's 1 January still belongs to the last.
      {2016, 1, 1, 2, -3, 53, 53},
      {2016, 1, 1, 1, -4, 52, 52},
      {2020, 12, 31, 2, 363, 53, 53},
      // A week start that names no weekday is Monday.
      {2020, 12, 31, 0, 363, 53, 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
    SCOPED_TRACE(c.weekStart);
    int32_t weeks = 0;
    EXPECT_EQ(CalWeekStartDayOfYear(Date(c.year, c.month, c.day), c.weekStart), c.weekBegin);
    EXPECT_EQ(CalRecurWeekNumber(Date(c.year, c.month, c.day), c.weekStart, &weeks), c.week);
    EXPECT_EQ(weeks, c.weeks);
  }
}

TEST(CalArithmeticTest, JulianDaysAcrossTheGregorianSwitchAndWithTimes) {
  const struct {
    int32_t year, month, day, hour, minute, second;
    double julianDay;
    int32_t weekday;
  } cases[] = {
      {1582, 10, 4, 0, 0, 0, 2299159.5, 4},   // the last Julian day, a Thursday
      {1582, 10, 15, 0, 0, 0, 2299160.5, 5},  // the first Gregorian day, a Friday
      {1000, 2, 29, 0, 0, 0, 2086366.5, 4},   // a Julian leap day
      {2000, 1, 1, 12, 0, 0, 2451545.0, 6},
      {2024, 2, 29, 18, 0, 0, 2460370.25, 4},
      {1, 1, 1, 0, 0, 0, 1721423.5, 6},
      {-4712, 1, 1, 12, 0, 0, 0.0, 1},  // the Julian epoch, a Monday
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
    CalJulianDayRecord record;
    record.year = c.year;
    record.month = c.month;
    record.day = c.day;
    record.hour = c.hour;
    record.minute = c.minute;
    record.second = c.second;
    EXPECT_DOUBLE_EQ(CalToJulianDay(record), c.julianDay);
    EXPECT_EQ(record.weekday, c.weekday);
    CalJulianDayRecord back;
    back.julianDay = c.julianDay;
    CalFromJulianDay(back);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
    EXPECT_EQ(back.weekday, c.weekday);
  }
  CalJulianDayRecord record;
  record.julianDay = 2460370.5 + (13 * 3600 + 14 * 60 + 15) / 86400.0;  // 2024-03-01 13:14:15
  CalFromJulianDay(record);
  EXPECT_EQ(record.hour * 10000 + record.minute * 100 + record.second, 131415);
  EXPECT_EQ(record.dayOfYear, 61);
}

TEST(CalArithmeticTest, EveryDayFrom1753To2400AgreesWithPythonDatetime) {
  const ProgramRun oracle = RunProgram({kPython, "-c", kDaysScript});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
  std::istringstream lines(oracle.output);
  int32_t year = 0, month = 0, day = 0, weekday = 0, dayOfYear = 0, isoWeek = 0, isoWeeks = 0;
  double julianDay = 0;
  int32_t days = 0;
  int32_t failures = 0;
  while (lines >> year >> month >> day >> weekday >> dayOfYear >> julianDay >> isoWeek >> isoWeeks &&
         failures < 10) {
    ++days;
    const CCalDateTime date = Date(year, month, day);
    CalJulianDayRecord record;
    record.year = year;
    record.month = month;
    record.day = day;
    const double computed = CalToJulianDay(record);
    CalJulianDayRecord back;
    back.julianDay = julianDay;
    CalFromJulianDay(back);
    int32_t weeks = 0;
    const int32_t week = CalRecurWeekNumber(date, 2, &weeks);
    const bool agrees = computed == julianDay && CalDayOfWeek(date) == weekday + 1 &&
                        week == isoWeek && weeks == isoWeeks &&
                        CalDayOfYear(year, month, day) == dayOfYear &&
                        CalStartDayOfWeek(date) == dayOfYear - weekday && back.year == year &&
                        back.month == month && back.day == day && back.weekday == weekday &&
                        back.dayOfYear == dayOfYear;
    if (!agrees) {
      ++failures;
      ADD_FAILURE() << year << "-" << month << "-" << day << ": julian day " << computed
                    << " weekday " << CalDayOfWeek(date) << " day of year "
                    << CalDayOfYear(year, month, day) << " back " << back.year << "-"
                    << back.month << "-" << back.day << " weekday " << back.weekday
                    << " day of year " << back.dayOfYear << " week " << week << " of " << weeks;
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(days, 236677);  // every day of the 648 years was compared
}

}  // namespace
