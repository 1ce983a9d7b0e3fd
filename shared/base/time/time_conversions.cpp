// Broken-down time, normalisation and the file-time conversions.
#include "shared/base/time/time_conversions.h"

#include <cstring>
#include <limits>

#include "shared/platform/time_zone.h"

namespace {

// Converts between seconds since 1970, calendar fields and file times. DaysFromCivil and
// CivilFromDays are inverse calendar formulas; NormaliseTmToTime folds the clock fields with
// Carry, turns the date into a day count with the first and back into a valid date with the
// second. The system-time functions go through FileTime, while the plain local and UTC fields come
// from the C library.
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFirstYear = 1970;
// tm_year + 1900 must still fit an int, so that every printed year is representable.
constexpr int64_t kLastYear = std::numeric_limits<int>::max();

// A result of LocalTimeOf or UtcTimeOf lasts only until the thread's next call of either, so
// callers must copy what they want to keep.
thread_local struct tm threadFields;

int64_t FloorDiv(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  // Division truncates toward zero, so an inexact negative quotient is lowered by one: -1 / 60
  // gives -1, and Carry then leaves 59.
  if (value % divisor != 0 && (value < 0) != (divisor < 0)) --quotient;
  return quotient;
}

// Moves the multiples of `base` out of *value into the returned carry, leaving
// 0 <= *value < base.
int64_t Carry(int64_t* value, int64_t base) {
  const int64_t carry = FloorDiv(*value, base);
  *value -= carry * base;
  return carry;
}

}  // namespace

// Counts years from March, so the leap day ends the year, in eras of 400 years or 146097 days. For
// 1970-01-01 the year becomes 1969, which is era 4, year 369 of it, day 306; that sums to 719468,
// and subtracting the same number makes the date day 0.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. On the era's last day, 146096, this is (146096
  // - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

struct tm* LocalTimeOf(TimeValue time) {
  const time_t value = static_cast<time_t>(time);
  return localtime_r(&value, &threadFields);
}

struct tm* UtcTimeOf(TimeValue time) {
  const time_t value = static_cast<time_t>(time);
  return gmtime_r(&value, &threadFields);
}

struct tm* GmTimeInto(const TimeValue* time, struct tm* out) {
  if (out == nullptr) return nullptr;
  if (time == nullptr) {
    std::memset(out, 0, sizeof(*out));
    return out;
  }
  const time_t value = static_cast<time_t>(*time);
  if (gmtime_r(&value, out) == nullptr) std::memset(out, 0, sizeof(*out));
  return out;
}

TimeValue NormaliseTmToTime(struct tm* fields, int64_t offsetSeconds, int64_t dstSeconds) {
  if (fields == nullptr) return -1;
  int64_t second = fields->tm_sec;
  // The order matters: each carry must reach the next larger field before that field is itself
  // reduced.
  int64_t minute = fields->tm_min + Carry(&second, 60);
  int64_t hour = fields->tm_hour + Carry(&minute, 60);
  const int64_t dayCarry = Carry(&hour, 24);
  int64_t month = fields->tm_mon;
  int64_t year = static_cast<int64_t>(fields->tm_year) + 1900 + Carry(&month, 12);

  const int64_t days = DaysFromCivil(year, month + 1, 1) + dayCarry + fields->tm_mday - 1;
  int64_t civilYear = 0;
  int64_t civilMonth = 0;
  int64_t civilDay = 0;
  CivilFromDays(days, &civilYear, &civilMonth, &civilDay);
  // This return leaves the caller's record unchanged; the later ones come after it has been
  // rewritten.
  if (civilYear > kLastYear || civilYear < std::numeric_limits<int>::min() + 1900) return -1;

  fields->tm_sec = static_cast<int>(second);
  fields->tm_min = static_cast<int>(minute);
  fields->tm_hour = static_cast<int>(hour);
  fields->tm_mday = static_cast<int>(civilDay);
  fields->tm_mon = static_cast<int>(civilMonth - 1);
  fields->tm_year = static_cast<int>(civilYear - 1900);
  fields->tm_yday = static_cast<int>(days - DaysFromCivil(civilYear, 1, 1));
  // Day 0 was a Thursday, hence the 4. The + 7 serves days before 1970, where % can give a
  // negative remainder.
  fields->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  if (civilYear < kFirstYear) return -1;

  TimeValue result = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (__builtin_add_overflow(result, offsetSeconds, &result) || result < 0) return -1;
  if (fields->tm_isdst != 0) {
    if (dstSeconds > result) return -1;
    if (__builtin_sub_overflow(result, dstSeconds, &result)) return -1;
  }
  return result;
}

// A failed file-time conversion gives 0, but a local time before 1970 gives -1 from
// NormaliseTmToTime.
TimeValue FileTimeToLocalUnixTime(const FileTime* fileTime) {
  if (fileTime == nullptr) return 0;
  FileTime local = 0;
  SystemTime systemTime;
  if (!FileTimeToLocalFileTime(*fileTime, &local) || !FileTimeToSystemTime(local, &systemTime)) {
    return 0;
  }
  struct tm fields = SystemTimeToTm(systemTime);
  fields.tm_wday = systemTime.dayOfWeek;
  return NormaliseTmToTime(&fields, 0, 0);
}

bool UnixTimeToSystemTime(TimeValue time, SystemTime* out) {
  FileTime fileTime = 0;
  return out != nullptr && UnixTimeToFileTime(time, &fileTime) &&
         FileTimeToSystemTime(fileTime, out);
}

TimeValue SystemTimeToUnixTime(const SystemTime& systemTime) {
  FileTime fileTime = 0;
  if (!SystemTimeToFileTime(systemTime, &fileTime)) return -1;
  return FileTimeToUnixTime(fileTime);
}

TimeValue UtcToLocalUnixTime(TimeValue time) {
  int32_t offset = 0;
  if (!LocalZoneOffsetAt(time, &offset)) return -1;
  return time + offset;
}
