// ParseIsoParts: the fields of an ISO 8601 date or date-time text, or of a number of
// seconds since 1970, as CCalendarDate::SetFromIsoText reads them.
//
// Interface:
//   ParseIsoParts(text, year, month, day, hour, minute, second, utc) -> 1/0
//     "2012-03-14", "2012-03-14T01:02", "2012-03-14 01:02:03Z" and the like: the fields
//     read, utc 1 when a 'Z' follows the last field read, result 1; a time without
//     minutes ("2012-03-14T01") reads as midnight; a text with only a year and a month,
//     and a null or empty text, give 1970-01-01 00:00:00 with utc 1 and result 0;
//     a number without a '-' behind it is a time value: its UTC fields, utc 1, result 1
//     (also before 1970 and after 2038; a number no calendar can hold gives the 1970
//     fields and 0).
//   ReadDecimal(text) -> the number of the digits at text, text moved past them.
// Fractions of seconds and zone offsets are not read: "01:02:03+01:00" is 01:02:03 local.
#ifndef SHARED_BASE_CALENDAR_ISO_PARTS_H
#define SHARED_BASE_CALENDAR_ISO_PARTS_H

#include <cstdint>

// The digits at text as a number (saturating at nine digits), text moved past them; 0
// when no digit is there.
int32_t ReadDecimal(const char*& text);

int32_t ParseIsoParts(const char* text, int16_t& year, uint8_t& month, uint8_t& day,
                      uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& utc);

#endif  // SHARED_BASE_CALENDAR_ISO_PARTS_H
