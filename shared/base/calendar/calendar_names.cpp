// Month and weekday names from ICU (see calendar_names.h).
#include "shared/base/calendar/calendar_names.h"

#include <cstring>

#include "shared/base/calendar/calendar_date.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"

namespace {

constexpr int32_t kMonthsInYear = 12;
constexpr int32_t kDaysInWeek = 7;
constexpr char kFullMonthPattern[] = "LLLL";
constexpr char kShortMonthPattern[] = "LLL";
constexpr char kFullWeekdayPattern[] = "EEEE";
constexpr char kShortWeekdayPattern[] = "EEE";

void FormatMonth(int32_t month, const char* pattern, CXStr& out) {
  CCalendarDate date;
  date.SetToday();
  // The day is set to 1 before the month changes. Today may be the 31st, a day that a shorter
  // month lacks, and the date could then roll into the following month and give its name.
  date.SetDay(1);
  date.SetMonth(static_cast<uint16_t>(month));
  date.FormatWithPattern(out, pattern);
}

// Needs a text that is not null, which both lookups ensure by returning early.
bool Equals(const CXStr& name, const char* text) {
  return std::strcmp(name.GetTextOrEmpty(), text) == 0;
}

}  // namespace

void MonthName(int32_t month, CXStr& out) { FormatMonth(month, kFullMonthPattern, out); }

// Tries the full and then the short name of one month before moving to the next. The loop is
// zero-based and the answer one-based, so a match at month 2 gives 3.
int32_t MonthFromName(const char* text) {
  if (text == nullptr) return 0;
  for (int32_t month = 0; month < kMonthsInYear; ++month) {
    CXStr name;
    FormatMonth(month, kFullMonthPattern, name);
    if (Equals(name, text)) return month + 1;
    FormatMonth(month, kShortMonthPattern, name);
    if (Equals(name, text)) return month + 1;
  }
  return 0;
}

void GetMonthNames(CXSZList& list) {
  for (int32_t month = 0; month < kMonthsInYear; ++month) {
    CXStr name;
    MonthName(month, name);
    list.AddCopy(name.GetTextOrEmpty());
  }
}

void WeekdayName(int32_t weekday, bool full, CXStr& out) {
  CCalendarDate date;
  date.SetToday();
  // Only the weekday reaches the text, so it makes no difference which week's day is chosen.
  date.SetWeekday(static_cast<uint16_t>(weekday), true);
  date.FormatWithPattern(out, full ? kFullWeekdayPattern : kShortWeekdayPattern);
}

// No match and null both answer 7, because 0 already stands for Sunday.
int32_t WeekdayFromName(const char* text) {
  if (text == nullptr) return kDaysInWeek;
  for (int32_t weekday = 0; weekday < kDaysInWeek; ++weekday) {
    CXStr name;
    WeekdayName(weekday, true, name);
    if (Equals(name, text)) return weekday;
  }
  return kDaysInWeek;
}

void GetWeekdayNames(CXSZList& list) {
  for (int32_t weekday = 0; weekday < kDaysInWeek; ++weekday) {
    CXStr name;
    WeekdayName(weekday, true, name);
    list.AddCopy(name.GetTextOrEmpty());
  }
}
