// HTTP dates: the writer goes through the system's date texts, the reader is a strict
// recogniser of the three grammars.
#include "shared/web/http/http_date.h"

#include <cstdint>
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/time_conversions.h"

// Converts between a time in seconds since 1970 and HTTP date text. Writing joins two date texts
// with a blank. Reading trims the text and passes a cursor over it by value to three parsers in
// turn, so each starts at the same place. The first that matches through to the end leaves six
// fields, which are range-checked and turned into seconds.
void AppendHTTPDate(TimeValue time, CStr& out) {
  if (time <= 0) return;
  out.AppendDate(time, false);  // "Sun, 06 Nov 1994" in UTC
  out.AppendChar(' ');
  out.AppendTimeOfDay(time, false);  // "08:49:37 GMT"
}

namespace {

const char* const kLongWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// A cursor over the text; every reader advances only when it matched.
struct Cursor {
  const char* at;
  const char* end;

  bool Literal(const char* text) {
    const size_t count = strlen(text);
    // The length is compared first because the text need not end with a zero byte at `end`; memcmp
    // must not read beyond it.
    if (static_cast<size_t>(end - at) < count || memcmp(at, text, count) != 0) return false;
    at += count;
    return true;
  }
  // Exactly `count` digits.
  bool Digits(int32_t count, int32_t* value) {
    if (end - at < count) return false;
    int32_t result = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (at[i] < '0' || at[i] > '9') return false;
      // "49" becomes 4, then 4 * 10 + 9 = 49. The cursor and *value change only after the whole
      // run has proved to be digits.
      result = result * 10 + (at[i] - '0');
    }
    at += count;
    *value = result;
    return true;
  }
  // One of the names (case-sensitive, as the grammar says); its index or -1.
  int32_t Name(const char* const* names, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      if (Literal(names[i])) return i;
    }
    return -1;
  }
  bool Month(int32_t* month) {
    // A name that is not found gives index -1, so *month becomes 0 and the caller must go by the
    // result.
    const int32_t index = Name(kEnglishMonthAbbreviations, kMonthNameCount);
    *month = index + 1;
    return index >= 0;
  }
  // hour ":" minute ":" second
  bool TimeOfDay(int32_t* hour, int32_t* minute, int32_t* second) {
    // The && chain reads from left to right and stops at the first mismatch, with the cursor left
    // after the parts that matched.
    return Digits(2, hour) && Literal(":") && Digits(2, minute) && Literal(":") &&
           Digits(2, second);
  }
  bool AtEnd() const { return at == end; }
};

struct DateFields {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// The cursor is a copy, so a failure halfway costs the next parser nothing. "Sunday, 06-Nov-94"
// fails here early: "Sun" matches, but "day" follows where ", " must stand.
bool ParseImfFixdate(Cursor cursor, DateFields* fields) {
  return cursor.Name(kEnglishWeekdayAbbreviations, 7) >= 0 && cursor.Literal(", ") &&
         cursor.Digits(2, &fields->day) && cursor.Literal(" ") && cursor.Month(&fields->month) &&
         cursor.Literal(" ") && cursor.Digits(4, &fields->year) && cursor.Literal(" ") &&
         cursor.TimeOfDay(&fields->hour, &fields->minute, &fields->second) &&
         cursor.Literal(" GMT") && cursor.AtEnd();
}

bool ParseRfc850(Cursor cursor, DateFields* fields) {
  int32_t shortYear = 0;
  if (!(cursor.Name(kLongWeekdays, 7) >= 0 && cursor.Literal(", ") &&
        cursor.Digits(2, &fields->day) && cursor.Literal("-") && cursor.Month(&fields->month) &&
        cursor.Literal("-") && cursor.Digits(2, &shortYear) && cursor.Literal(" ") &&
        cursor.TimeOfDay(&fields->hour, &fields->minute, &fields->second) &&
        cursor.Literal(" GMT") && cursor.AtEnd())) {
    return false;
  }
  // A two-digit year more than 50 years ahead is the latest past year with those digits.
  int64_t thisYear = 1970;
  int64_t ignoredMonth = 0;
  int64_t ignoredDay = 0;
  CivilFromDays(ReadSystemClock() / 86400, &thisYear, &ignoredMonth, &ignoredDay);
  // With 2026 as the current year, "94" first gives 2094, which is past 2076 and so becomes 1994;
  // "30" gives 2030 and stays.
  int64_t year = thisYear - thisYear % 100 + shortYear;
  if (year > thisYear + 50) year -= 100;
  fields->year = static_cast<int32_t>(year);
  return true;
}

// In "Nov  6" the first blank separates and the second selects the one-digit day. "Nov 6" with a
// single blank fails, since two digits are then required.
bool ParseAsctime(Cursor cursor, DateFields* fields) {
  if (!(cursor.Name(kEnglishWeekdayAbbreviations, 7) >= 0 && cursor.Literal(" ") &&
        cursor.Month(&fields->month) && cursor.Literal(" "))) {
    return false;
  }
  // The day is two digits or a blank and one digit.
  const bool dayRead = cursor.Literal(" ") ? cursor.Digits(1, &fields->day)
                                           : cursor.Digits(2, &fields->day);
  return dayRead && cursor.Literal(" ") &&
         cursor.TimeOfDay(&fields->hour, &fields->minute, &fields->second) &&
         cursor.Literal(" ") && cursor.Digits(4, &fields->year) && cursor.AtEnd();
}

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; TimeOfFields checks that before its call.
int32_t DaysInMonth(int32_t year, int32_t month) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TimeValue TimeOfFields(const DateFields& fields) {
  // A leap second (60) is allowed by the grammar; it counts as the next second.
  if (fields.year < 1970 || fields.month < 1 || fields.month > 12 || fields.day < 1 ||
      fields.day > DaysInMonth(fields.year, fields.month) || fields.hour > 23 ||
      fields.minute > 59 || fields.second > 60) {
    // Years before 1970 end here too, so a valid time is at least 0 and cannot be confused with
    // -1.
    return -1;
  }
  // 6 November 1994 is day 9075, and 08:49:37 is 31777 seconds, which gives 784111777.
  const int64_t days = DaysFromCivil(fields.year, fields.month, fields.day);
  return days * 86400 + fields.hour * 3600 + fields.minute * 60 + fields.second;
}

}  // namespace

TimeValue ParseHTTPDate(const char* text) {
  if (text == nullptr) return -1;
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  const char* end = start;
  while (*end != 0 && *end != '\r' && *end != '\n') ++end;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const Cursor cursor{start, end};
  DateFields fields;
  // Fields left by a failed parser do no harm, because a parser that succeeds has written all six.
  if (ParseImfFixdate(cursor, &fields) || ParseRfc850(cursor, &fields) ||
      ParseAsctime(cursor, &fields)) {
    return TimeOfFields(fields);
  }
  return -1;
}
