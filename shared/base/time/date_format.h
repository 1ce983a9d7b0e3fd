// Date texts built from patterns and ISO 8601 forms.
//
// Interface:
//   FormatDatePattern(pattern, date, weekdayNames, monthNames, out)  appends the pattern
//       with its directives replaced (below); answers out's new length;
//   FormatUtcIsoDate(time, out)        appends "2003-06-17T19:03:00Z" (UTC);
//   FormatIsoFromParts(year, month, day, hour, minute, second, utc, out)  appends
//       "2003-06-17T19:03:00", with "Z" behind it when utc is set.
//
// Pattern directives ('%' followed by): A / a "AM"/"PM" / "am"/"pm"; DOW weekday name;
// DD / D day "%02d" / "%d"; MOY month name; MM / M month; YYYY year "%04d"; YY year % 100;
// hh / h hour 0-23 "%02d" / hour of a 12-hour clock (12 for 0 and 12); mm / m minute;
// ss / s second. The names come from weekdayNames (7 or more entries, Sunday first) and
// monthNames (12 or more), else the English abbreviations. A '%' at the end is copied; a
// '%' before any other character is copied with that character.
#ifndef SHARED_BASE_TIME_DATE_FORMAT_H
#define SHARED_BASE_TIME_DATE_FORMAT_H

#include <cstdint>

#include "shared/base/time/time_value.h"

class CDateTime;
class CStr;
class CSZList;
class CXStr;

int32_t FormatDatePattern(const char* pattern, const CDateTime& date,
                          const CSZList* weekdayNames, const CSZList* monthNames, CStr& out);

void FormatUtcIsoDate(TimeValue time, CXStr& out);

void FormatIsoFromParts(uint16_t year, uint8_t month, uint8_t day, int32_t hour,
                        int32_t minute, int32_t second, int utc, CXStr& out);

#endif  // SHARED_BASE_TIME_DATE_FORMAT_H
