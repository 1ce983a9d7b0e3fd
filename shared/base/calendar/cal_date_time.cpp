// CCalDateTime: parsing, conversion to seconds and the text form.
#include "shared/base/calendar/cal_date_time.h"

#include <cstring>

#include "shared/base/calendar/calendar_date.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_conversions.h"

namespace {

constexpr char kZonePrefix[] = "TZID=";
constexpr char kUtcZoneName[] = "UTC";

// count decimal digits at text as a number; false when any byte is not a digit.
bool ReadDigits(const char* text, int32_t count, int32_t* value) {
  int32_t number = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  *value = number;
  return true;
}

bool ReadDate(const char* text, int32_t* year, int32_t* month, int32_t* day) {
  return ReadDigits(text, 4, year) && ReadDigits(text + 4, 2, month) &&
         ReadDigits(text + 6, 2, day);
}

// "YYYYMMDDTHHMMSS" at text (15 bytes known to be there).
bool ReadDateTime(const char* text, int32_t fields[6]) {
  return ReadDate(text, &fields[0], &fields[1], &fields[2]) && text[8] == 'T' &&
         ReadDigits(text + 9, 2, &fields[3]) && ReadDigits(text + 11, 2, &fields[4]) &&
         ReadDigits(text + 13, 2, &fields[5]);
}

}  // namespace

bool CCalDateTime::IsSet() const {
  if (IsNull()) return false;
  return !(year == 1970 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0);
}

int32_t CCalDateTime::Parse(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  const size_t length = strlen(text);
  int32_t fields[6] = {0, 0, 0, 0, 0, 0};
  uint8_t newFlags = flags;
  if (length == 8 || (length == 9 && text[8] == 'Z')) {
    if (!ReadDate(text, &fields[0], &fields[1], &fields[2])) return kParseFailed;
    newFlags |= kDateOnly;
    if (length == 9) newFlags |= kUtc;
  } else if (length == 15 || (length == 16 && text[15] == 'Z')) {
    if (!ReadDateTime(text, fields)) return kParseFailed;
    newFlags &= static_cast<uint8_t>(~kDateOnly);
    if (length == 16) newFlags |= kUtc;
  } else if (length == 9 || length == 16) {
    return kParseFailed;  // the last byte of these forms must be "Z"
  } else {
    const size_t prefixLength = sizeof(kZonePrefix) - 1;
    const size_t zoneLength = sizeof(kUtcZoneName) - 1;
    if (length < prefixLength + zoneLength ||
        !AsciiStrEqualNoCaseN(text, kZonePrefix, static_cast<int32_t>(prefixLength)) ||
        !AsciiStrEqualNoCaseN(text + prefixLength, kUtcZoneName,
                              static_cast<int32_t>(zoneLength))) {
      return kParseFailed;
    }
    const char* rest = text + prefixLength + zoneLength;
    while (*rest == ':' || *rest == ';') ++rest;
    const size_t restLength = strlen(rest);
    if (!(restLength == 15 || (restLength == 16 && rest[15] == 'Z'))) return kParseFailed;
    if (!ReadDateTime(rest, fields)) return kParseFailed;
    newFlags = static_cast<uint8_t>((newFlags | kUtc) & ~kDateOnly);
  }
  year = static_cast<int16_t>(fields[0]);
  month = static_cast<int8_t>(fields[1]);
  day = static_cast<int8_t>(fields[2]);
  hour = static_cast<int8_t>(fields[3]);
  minute = static_cast<int8_t>(fields[4]);
  second = static_cast<int8_t>(fields[5]);
  flags = newFlags;
  return 0;
}

TimeValue CCalDateTime::ToTime(bool toUtc) const {
  (void)toUtc;  // only UTC and floating values exist, and neither is moved
  if (IsNull()) return 0;
  if (year < 1970 || month < 1 || month > 12) return -1;
  const int64_t days = DaysFromCivil(year, month, day);
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

bool CCalDateTime::AppendValue(CStr& out) const {
  if (IsDateOnly()) {
    out.AppendFormat("%04d%02d%02d", year, month, day);
  } else {
    out.AppendFormat("%04d%02d%02dT%02d%02d%02d", year, month, day, hour, minute, second);
  }
  if (IsUtc()) out.AppendChar('Z');
  return true;
}

bool CCalDateTime::Format(CStr& out) const { return AppendValue(out); }

bool CCalDateTime::ToCalendarDate(CCalendarDate& date) const {
  if (IsUtc()) {
    date.ToUtc();
  } else {
    date.ToLocalZone();
  }
  date.SetYear(static_cast<uint16_t>(year));
  date.SetMonth(static_cast<uint16_t>(month - 1));
  date.SetDay(static_cast<uint16_t>(day));
  date.SetHour(static_cast<uint16_t>(hour));
  date.SetMinute(static_cast<uint16_t>(minute));
  date.SetSecond(static_cast<uint16_t>(second));
  return true;
}

bool CCalDateTime::FromCalendarDate(CCalendarDate& date) {
  year = static_cast<int16_t>(date.GetYear());
  month = static_cast<int8_t>(date.GetMonth() + 1);
  day = static_cast<int8_t>(date.GetDay());
  hour = static_cast<int8_t>(date.GetHour());
  minute = static_cast<int8_t>(date.GetMinute());
  second = static_cast<int8_t>(date.GetSecond());
  flags = date.IsUtc() ? kUtc : 0;
  return true;
}

int32_t CCalDateTime::CompareDate(CCalendarDate& date) const {
  const int32_t otherYear = date.GetYear();
  if (year != otherYear) return year - otherYear;
  const int32_t otherMonth = date.GetMonth() + 1;
  if (month != otherMonth) return month - otherMonth;
  return day - date.GetDay();
}

int32_t CalIsLeapYear(int32_t year) {
  if (year <= 1752) return year % 4 == 0 ? 1 : 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int32_t CalDaysInMonth(int32_t month, int32_t year) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 ? CalIsLeapYear(year) : 0);
}
