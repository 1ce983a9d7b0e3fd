// File-time arithmetic and the calendar conversions of file times (gmtime_r / timegm,
// which count the proleptic Gregorian calendar in 64-bit seconds).
#include "shared/platform/file_time.h"

#include <ctime>
#include <limits>

#include "shared/platform/time_zone.h"

namespace {

// Moves times between 100-nanosecond counts from 1601, Unix seconds and calendar fields. Calendar
// conversions pass through Unix seconds, where the C library does the date work, and the
// milliseconds are carried separately. The conversions that answer bool write their result only
// after every check has passed.
constexpr uint16_t kFirstYear = 1601;
// The last year that fits whole: the largest 64-bit count falls within 30828.
constexpr uint16_t kLastYear = 30827;
constexpr int64_t kUnitsPerMillisecond = 10000;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValid(const SystemTime& value) {
  // The month is tested before DaysInMonth uses it as an array index; the order of these
  // conditions matters.
  return value.year >= kFirstYear && value.year <= kLastYear && value.month >= 1 &&
         value.month <= 12 && value.day >= 1 &&
         value.day <= DaysInMonth(value.year, value.month) && value.hour < 24 &&
         value.minute < 60 && value.second < 60 && value.milliseconds < 1000;
}

}  // namespace

int64_t FileTimeToUnixTime(FileTime fileTime) {
  if (fileTime >= std::numeric_limits<int64_t>::min() + kFileTimeAtUnixEpoch) {
    // Truncation means one unit before 1970 gives 0, not -1.
    return (fileTime - kFileTimeAtUnixEpoch) / kFileTimeUnitsPerSecond;
  }
  // Far below any valid file time the subtraction would overflow; the difference of the
  // quotients is the same to within a second.
  return fileTime / kFileTimeUnitsPerSecond - kSecondsFrom1601To1970;
}

bool UnixTimeToFileTime(int64_t unixSeconds, FileTime* fileTime) {
  if (fileTime == nullptr) return false;
  constexpr int64_t kMaximum = std::numeric_limits<int64_t>::max() / kFileTimeUnitsPerSecond;
  // The limits are shifted instead of the input, so no addition can overflow before the check. The
  // largest accepted value is 910692730085.
  if (unixSeconds < -kSecondsFrom1601To1970 || unixSeconds > kMaximum - kSecondsFrom1601To1970) {
    return false;
  }
  *fileTime = (unixSeconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond;
  return true;
}

bool FileTimeToSystemTime(FileTime fileTime, SystemTime* systemTime) {
  if (systemTime == nullptr || fileTime < 0) return false;
  // Dividing the non-negative count before shifting rounds down: one unit before 1970 gives second
  // -1 and 999 milliseconds, thus 23:59:59.999 on 1969-12-31.
  const time_t seconds =
      static_cast<time_t>(fileTime / kFileTimeUnitsPerSecond - kSecondsFrom1601To1970);
  struct tm fields {};
  if (gmtime_r(&seconds, &fields) == nullptr) return false;
  const int year = fields.tm_year + 1900;
  // No lower check is needed, as a count from 0 up cannot fall before 1601.
  if (year > kLastYear) return false;
  systemTime->year = static_cast<uint16_t>(year);
  systemTime->month = static_cast<uint16_t>(fields.tm_mon + 1);
  systemTime->dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  systemTime->day = static_cast<uint16_t>(fields.tm_mday);
  systemTime->hour = static_cast<uint16_t>(fields.tm_hour);
  systemTime->minute = static_cast<uint16_t>(fields.tm_min);
  systemTime->second = static_cast<uint16_t>(fields.tm_sec);
  systemTime->milliseconds =
      static_cast<uint16_t>(fileTime % kFileTimeUnitsPerSecond / kUnitsPerMillisecond);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& systemTime, FileTime* fileTime) {
  // timegm would quietly carry bad fields over, making 30 February 2023 into 2 March, so they are
  // refused first.
  if (fileTime == nullptr || !IsValid(systemTime)) return false;
  struct tm fields = SystemTimeToTm(systemTime);
  const int64_t seconds = static_cast<int64_t>(timegm(&fields));
  *fileTime = (seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond +
              systemTime.milliseconds * kUnitsPerMillisecond;
  return true;
}

bool FileTimeToLocalFileTime(FileTime fileTime, FileTime* localFileTime) {
  if (localFileTime == nullptr || fileTime < 0) return false;
  int32_t offset = 0;
  if (!LocalZoneOffsetAt(fileTime / kFileTimeUnitsPerSecond - kSecondsFrom1601To1970,
                         &offset)) {
    return false;
  }
  const int64_t shift = static_cast<int64_t>(offset) * kFileTimeUnitsPerSecond;
  // Tested before adding, because signed overflow is undefined; only a zone ahead of UTC can cause
  // it.
  if (shift > 0 && fileTime > std::numeric_limits<int64_t>::max() - shift) return false;
  // A zone behind UTC can push a time early in 1601 below zero: count 0 at -3600 seconds is
  // refused.
  if (fileTime + shift < 0) return false;
  *localFileTime = fileTime + shift;
  return true;
}

// Checks no ranges and drops the milliseconds, which SystemTimeToFileTime therefore adds back
// itself.
struct tm SystemTimeToTm(const SystemTime& systemTime) {
  struct tm fields {};
  fields.tm_year = systemTime.year - 1900;
  fields.tm_mon = systemTime.month - 1;
  fields.tm_mday = systemTime.day;
  fields.tm_hour = systemTime.hour;
  fields.tm_min = systemTime.minute;
  fields.tm_sec = systemTime.second;
  return fields;
}
