// File times and system times, in place of Windows' FILETIME and SYSTEMTIME with
// FileTimeToSystemTime, SystemTimeToFileTime and FileTimeToLocalFileTime.
//
// Interface:
//   FileTime                  100-nanosecond units since 1601-01-01 00:00:00 UTC, the scale
//                             in which file times are exchanged; a negative value is not a
//                             valid file time (Windows rejects the values from 2^63 up);
//   SystemTime                a calendar date and time of day, field by field;
//   FileTimeToUnixTime(ft)    (ft - 116444736000000000) / 10000000, truncated toward zero;
//   UnixTimeToFileTime(t, &ft)  (t + 11644473600) x 10000000; false (ft untouched) when
//                             the result would not fit a file time;
//   FileTimeToSystemTime, SystemTimeToFileTime  the UTC calendar fields of a file time
//                             and back, for the years 1601 to 30827 as on Windows; false
//                             for a value outside that range or a field out of range;
//   FileTimeToLocalFileTime   adds the local zone offset in force at that instant;
//   SystemTimeToTm(st)        the calendar fields as a struct tm (tm_year from 1900,
//                             tm_mon from 0; tm_wday, tm_yday and tm_isdst left 0), for
//                             the C library's timegm and mktime.
//
// Unlike Windows, whose FileTimeToLocalFileTime applies the offset in force now to any
// date, the local conversion here uses the offset of the instant converted, so a winter
// file time read in summer is not an hour off.
#ifndef SHARED_PLATFORM_FILE_TIME_H
#define SHARED_PLATFORM_FILE_TIME_H

#include <cstdint>
#include <ctime>

using FileTime = int64_t;

struct SystemTime {
  uint16_t year = 0;          // 1601 to 30827
  uint16_t month = 0;         // 1 to 12
  uint16_t dayOfWeek = 0;     // 0 = Sunday; ignored by SystemTimeToFileTime
  uint16_t day = 0;           // 1 to 31
  uint16_t hour = 0;          // 0 to 23
  uint16_t minute = 0;        // 0 to 59
  uint16_t second = 0;        // 0 to 59
  uint16_t milliseconds = 0;  // 0 to 999
};

inline constexpr FileTime kFileTimeAtUnixEpoch = 116444736000000000;
inline constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
inline constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

int64_t FileTimeToUnixTime(FileTime fileTime);

bool UnixTimeToFileTime(int64_t unixSeconds, FileTime* fileTime);

bool FileTimeToSystemTime(FileTime fileTime, SystemTime* systemTime);

bool SystemTimeToFileTime(const SystemTime& systemTime, FileTime* fileTime);

bool FileTimeToLocalFileTime(FileTime fileTime, FileTime* localFileTime);

struct tm SystemTimeToTm(const SystemTime& systemTime);

#endif  // SHARED_PLATFORM_FILE_TIME_H
