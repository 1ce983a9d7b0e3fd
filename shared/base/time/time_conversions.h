// Conversions between TimeValue, the C library's broken-down time (struct tm), and the
// file-time and system-time forms of the platform layer.
//
// Interface:
//   LocalTimeOf(time), UtcTimeOf(time)  the local / UTC fields of a time in a buffer of
//       the calling thread (overwritten by the thread's next call); null when the value
//       cannot be converted;
//   GmTimeInto(&time, out)      the UTC fields into the caller's record (all zero when
//       the conversion fails); answers out;
//   NormaliseTmToTime(fields, offsetSeconds, dstSeconds)  reads a possibly out-of-range
//       record as UTC, rewrites it in normal form and answers its time plus offsetSeconds,
//       minus dstSeconds when tm_isdst is set; -1 for a year before 1970, a year that
//       tm_year cannot hold, or a result below 0;
//   FileTimeToLocalUnixTime(&fileTime)  the local wall-clock time of a file time counted
//       as if it were UTC (0 for a null pointer or a failed conversion);
//   UnixTimeToSystemTime(time, out), SystemTimeToUnixTime(fields)  through file times;
//       false / -1 outside the range of system times (1601 to 30827);
//   UtcToLocalUnixTime(time)    time plus the local offset in force at that instant: the
//       local wall-clock fields counted as if they were UTC; -1 when the zone rules
//       cannot convert it.
//
// NormaliseTmToTime carries seconds into minutes, minutes into hours, hours into days
// and months into years with floor division, then moves the day count across month
// ends, so 31 February 2004 becomes 2 March 2004. It works in 64 bits and in constant
// time, however far out of range the fields are.
#ifndef SHARED_BASE_TIME_TIME_CONVERSIONS_H
#define SHARED_BASE_TIME_TIME_CONVERSIONS_H

#include <cstdint>
#include <ctime>

#include "shared/base/time/time_value.h"
#include "shared/platform/file_time.h"

struct tm* LocalTimeOf(TimeValue time);
struct tm* UtcTimeOf(TimeValue time);
struct tm* GmTimeInto(const TimeValue* time, struct tm* out);

TimeValue NormaliseTmToTime(struct tm* fields, int64_t offsetSeconds, int64_t dstSeconds);

TimeValue FileTimeToLocalUnixTime(const FileTime* fileTime);
bool UnixTimeToSystemTime(TimeValue time, SystemTime* out);
TimeValue SystemTimeToUnixTime(const SystemTime& systemTime);
TimeValue UtcToLocalUnixTime(TimeValue time);

// Calendar arithmetic of the proleptic Gregorian calendar, shared by the conversions and
// the date parsers: days since 1970-01-01 of a date (month 1..12), and back.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day);

#endif  // SHARED_BASE_TIME_TIME_CONVERSIONS_H
