// Leap years, month lengths, days of the year and of the week, and Julian day numbers.
#include "shared/base/calendar/cal_arithmetic.h"

namespace {

// Days before each month, and the year's length in the last slot.
constexpr int32_t kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// The first Julian day counted in the Gregorian calendar (1582-10-15).
constexpr int32_t kFirstGregorianDay = 2299161;

// Weekday and day of year of a date (time of day zero), through its Julian day.
CalJulianDayRecord DayRecord(const CCalDateTime& date) {
  CalJulianDayRecord record;
  record.year = date.year;
  record.month = date.month;
  record.day = date.day;
  CalToJulianDay(record);
  CalFromJulianDay(record);
  return record;
}

// A week start that names no weekday (1 = Sunday ... 7) counts as Monday, RFC 5545's
// default.
int32_t ValidWeekStart(int32_t weekStart) { return weekStart >= 1 && weekStart <= 7 ? weekStart : 2; }

// The days of the date's week before it.
int32_t DaysIntoWeek(const CCalDateTime& date, int32_t weekStart) {
  return (CalDayOfWeek(date) - weekStart + 7) % 7;
}

// The day of year (0 or negative in the year before) on which week 1 of the year begins:
// the week of 1 January when four or more of its days lie in the year, else the next.
int32_t FirstWeekBegin(int32_t year, int32_t weekStart) {
  CCalDateTime first;
  first.year = static_cast<int16_t>(year);
  first.month = 1;
  first.day = 1;
  const int32_t before = DaysIntoWeek(first, weekStart);
  return before <= 3 ? 1 - before : 8 - before;
}

int32_t DaysInYear(int32_t year) { return kDaysBefore[CalIsLeapYear(year)][12]; }

int32_t WeeksInYear(int32_t year, int32_t weekStart) {
  return (DaysInYear(year) + FirstWeekBegin(year + 1, weekStart) - FirstWeekBegin(year, weekStart)) / 7;
}

}  // namespace

int32_t CalIsLeapYear(int32_t year) {
  if (year <= 1752) return year % 4 == 0 ? 1 : 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int32_t CalDaysInMonth(int32_t month, int32_t year) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 ? CalIsLeapYear(year) : 0);
}

int32_t CalDayOfYear(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > 12) return day;
  return kDaysBefore[CalIsLeapYear(year)][month - 1] + day;
}

CCalDateTime CalDateFromDayOfYear(int32_t dayNumber, int32_t year) {
  if (dayNumber <= 0) {
    --year;
    dayNumber += kDaysBefore[CalIsLeapYear(year)][12];
  } else if (dayNumber > kDaysBefore[CalIsLeapYear(year)][12]) {
    dayNumber -= kDaysBefore[CalIsLeapYear(year)][12];
    ++year;
  }
  CCalDateTime date;
  date.year = static_cast<int16_t>(year);
  const int32_t* before = kDaysBefore[CalIsLeapYear(year)];
  if (dayNumber < 1 || dayNumber > before[12]) return date;
  int32_t month = 12;
  while (before[month - 1] >= dayNumber) --month;
  date.month = static_cast<int8_t>(month);
  date.day = static_cast<int8_t>(dayNumber - before[month - 1]);
  return date;
}

int32_t CalDayOfWeek(const CCalDateTime& date) { return DayRecord(date).weekday + 1; }

int32_t CalStartDayOfWeek(const CCalDateTime& date) {
  const CalJulianDayRecord record = DayRecord(date);
  return record.dayOfYear - record.weekday;
}

int32_t CalWeekNumber(const CCalDateTime& date) {
  const CalJulianDayRecord record = DayRecord(date);
  return (record.dayOfYear - record.weekday) / 7;
}

int32_t CalWeekStartDayOfYear(const CCalDateTime& date, int32_t weekStart) {
  return CalDayOfYear(date.year, date.month, date.day) - DaysIntoWeek(date, ValidWeekStart(weekStart));
}

int32_t CalRecurWeekNumber(const CCalDateTime& date, int32_t weekStart, int32_t* weeksInYear) {
  weekStart = ValidWeekStart(weekStart);
  int32_t year = date.year;
  int32_t day = CalDayOfYear(year, date.month, date.day);
  if (day < FirstWeekBegin(year, weekStart)) {
    --year;
    day += DaysInYear(year);
  }
  int32_t week = (day - FirstWeekBegin(year, weekStart)) / 7 + 1;
  int32_t weeks = WeeksInYear(year, weekStart);
  if (week > weeks) {
    week = 1;
    weeks = WeeksInYear(year + 1, weekStart);
  }
  if (weeksInYear != nullptr) *weeksInYear = weeks;
  return week;
}

double CalToJulianDay(CalJulianDayRecord& record) {
  const double fraction = record.hour / 24.0 + record.minute / 1440.0 + record.second / 86400.0;
  int32_t year = record.year;
  int32_t month = record.month;
  if (month == 1 || month == 2) {
    --year;
    month += 12;
  }
  double julianDay = year < 0 ? static_cast<int64_t>(365.25 * year - 0.75)
                              : static_cast<int64_t>(365.25 * year);
  julianDay += static_cast<int64_t>(30.6001 * (month + 1)) + record.day + 1720994;
  if (record.year + 0.01 * record.month + 0.0001 * record.day + 0.0001 * fraction + 1e-9 >=
      1582.1015) {
    const int32_t centuries = year / 100;
    julianDay += 2 - centuries + centuries / 4;
  }
  record.julianDay = julianDay + fraction + 0.5;
  record.weekday = static_cast<int32_t>((static_cast<int64_t>(record.julianDay + 0.5) + 1) % 7);
  return record.julianDay;
}

void CalFromJulianDay(CalJulianDayRecord& record) {
  const int64_t whole = static_cast<int64_t>(record.julianDay + 0.5);
  const double fraction = record.julianDay + 0.5 - static_cast<double>(whole) + 1e-10;
  int64_t a = whole;
  if (whole >= kFirstGregorianDay) {
    const int64_t alpha = static_cast<int64_t>((static_cast<double>(whole) - 1867216.25) / 36524.25);
    a = whole + 1 + alpha - alpha / 4;
  }
  const int64_t b = a + 1524;
  const int64_t c = static_cast<int64_t>((static_cast<double>(b) - 122.1) / 365.25);
  const int64_t d = static_cast<int64_t>(365.25 * static_cast<double>(c));
  const int64_t e = static_cast<int64_t>(static_cast<double>(b - d) / 30.6001);
  const int32_t day =
      static_cast<int32_t>(b - d - static_cast<int64_t>(30.6001 * static_cast<double>(e)));
  const int32_t month = static_cast<int32_t>(e > 13 ? e - 13 : e - 1);
  record.year = static_cast<int32_t>(month > 2 ? c - 4716 : c - 4715);
  record.month = month;
  record.day = day;
  record.hours = fraction * 24;
  record.hour = static_cast<int32_t>(record.hours);
  record.minutes = (record.hours - record.hour) * 60;
  record.minute = static_cast<int32_t>(record.minutes);
  record.seconds = (record.minutes - record.minute) * 60;
  record.second = static_cast<int32_t>(record.seconds);
  record.weekday = static_cast<int32_t>((whole + 1) % 7);
  // The leap rule of the calendar the date was counted in: the Julian rule before the
  // Gregorian switch, the Gregorian one after it (1900 and 2100 have no 29 February).
  const bool leap = whole >= kFirstGregorianDay
                        ? (record.year % 4 == 0 && record.year % 100 != 0) || record.year % 400 == 0
                        : record.year % 4 == 0;
  record.dayOfYear = 275 * month / 9 - (month + 9) / 12 * (leap ? 1 : 2) + day - 30;
}

int32_t CalNthWeekdayOfMonth(int32_t weekday, int32_t position, const CCalDateTime& date) {
  CCalDateTime first = date;
  if (position >= 0) {
    first.day = 1;
    int32_t day = weekday - CalDayOfWeek(first) + 1;
    if (day <= 0) day += 7;
    if (position > 0) day += (position - 1) * 7;
    return day;
  }
  const int32_t length = CalDaysInMonth(date.month, date.year);
  first.day = static_cast<int8_t>(length);
  int32_t back = CalDayOfWeek(first) - weekday;
  if (back < 0) back += 7;
  return length - back + (position + 1) * 7;
}
