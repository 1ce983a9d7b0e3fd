// ParseIsoDateTime: the extended and basic ISO 8601 forms of a date with a time.
#include <ctime>

#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_parse.h"
#include "shared/base/time/time_conversions.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to `most` digits at *cursor; answers their value and sets *count.
int32_t ReadDigits(const char** cursor, int32_t most, int32_t* count) {
  // The caller's `most` of 2 or 4 keeps the value below 10000, so it cannot overflow. The
  // terminating zero is no digit, so the loop also stops at the end of the text.
  int32_t value = 0;
  *count = 0;
  while (*count < most && IsDigit(**cursor)) {
    value = value * 10 + (**cursor - '0');
    ++*cursor;
    ++*count;
  }
  return value;
}

int32_t ReadUpTo(const char** cursor, int32_t most) {
  int32_t count = 0;
  return ReadDigits(cursor, most, &count);
}

void SkipOptional(const char** cursor, char c) {
  if (**cursor == c) ++*cursor;
}

}  // namespace

TimeValue ParseIsoDateTime(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  const char* cursor = text;
  int32_t count = 0;

  int32_t year = ReadDigits(&cursor, 4, &count);
  // A year of fewer than four digits is accepted only when a '-' ends it, because without the dash
  // nothing separates year from month: "03-06-17T19:03" passes and becomes 2003.
  if (count < 4 && *cursor != '-') return 0;
  if (year < 100) year += 2000;
  SkipOptional(&cursor, '-');
  const int32_t month = ReadDigits(&cursor, 2, &count);
  // Month and day need exactly two digits, so "2003-6-17T19:03:00" is refused here.
  if (count != 2) return 0;
  SkipOptional(&cursor, '-');
  const int32_t day = ReadDigits(&cursor, 2, &count);
  if (count != 2) return 0;
  if (*cursor != 'T') return 0;
  ++cursor;

  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  // Each part of the time may be missing and then stays 0: "2003-06-17T" is midnight and
  // "2003-06-17T19" is 19:00.
  if (*cursor != 0) {
    hour = ReadUpTo(&cursor, 2);
    SkipOptional(&cursor, ':');
    if (*cursor != 0) {
      minute = ReadUpTo(&cursor, 2);
      SkipOptional(&cursor, ':');
      if (*cursor != 0) second = ReadUpTo(&cursor, 2);
    }
  }
  // A decimal fraction of the second ("19:03:00.250+02:00") does not hide the zone.
  if ((*cursor == '.' || *cursor == ',') && IsDigit(cursor[1])) {
    ++cursor;
    while (IsDigit(*cursor)) ++cursor;
  }

  int32_t zoneHours = 0;
  int32_t zoneMinutes = 0;
  // Without a sign here, as with 'Z' or the end of the text, the time counts as UTC. The sign
  // applies to hours and minutes alike, so "-05:30" gives -5 and -30.
  if (*cursor == '+' || *cursor == '-') {
    const int32_t sign = *cursor == '-' ? -1 : 1;
    ++cursor;
    zoneHours = sign * ReadUpTo(&cursor, 2);
    SkipOptional(&cursor, ':');
    if (*cursor != 0) zoneMinutes = sign * ReadUpTo(&cursor, 2);
  }

  struct tm record {};
  const TimeValue now = ReadSystemClock();
  GmTimeInto(&now, &record);
  // Subtracting the offset gives UTC but can leave a field out of range, which NormaliseTmToTime
  // carries over: 13:33 at -05:30 becomes hour 18, minute 63, which is 19:03.
  record.tm_hour = hour - zoneHours;
  record.tm_min = minute - zoneMinutes;
  record.tm_sec = second;
  record.tm_mday = day;
  record.tm_mon = month - 1;
  record.tm_year = year - 1900;
  const TimeValue result = NormaliseTmToTime(&record, 0, 0);
  // An instant before 1970 gives 0, the same answer as a refused text.
  return result < 0 ? 0 : result;
}
