// Parsers of date and time texts: free-form dates of mail headers, settings and web
// forms, ISO 8601 date-times, and times of day or durations.
//
// Interface:
//   ParseDateTime(text)            free-form date and time -> TimeValue; 0 when the text
//                                  cannot be read as a date;
//   ParseDateTimeWithZone(text, &zoneMinutes)  a second free-form reader that also
//                                  understands "+hh:mm", "19:03+0200" and the zone names
//                                  GMT UT EST EDT CST CDT MST MDT PST PDT, and reports the
//                                  zone in minutes east of UTC; 0 when unreadable;
//   ParseIsoDateTime(text)         "2003-06-17T19:03:00Z", "20030617T190300",
//                                  "2003-06-17T21:03:00+02:00" and their shorter forms;
//                                  a date without "T" is refused (0);
//   ParseDuration(text)            "2:30 PM" -> 52200, "1h30m" -> 5400, "12 AM" -> 0:
//                                  hours, minutes and seconds as seconds.
//
// Free-form reading (both free-form parsers): the text is trimmed of punctuation, a
// leading English weekday abbreviation ("Thu", case-sensitive) is dropped, and the rest
// is split into pieces at "/\ .()T". The first piece with ':' is the time; the last other
// piece beginning with '+' or '-' is the zone, which counts only when there is a time.
// The other pieces (split again at '-') give numbers and at most one month name, and a
// fixed table of rules decides which number is the day, the month and the year: with a
// month name the day-month order is free ("17 Jun 2003", "Jun 17 2003"); without one,
// ParseDateTime reads month-first ("05/06/2003" = 5 May) when the local zone lies in the
// Americas or the text begins with "US", day-first otherwise. Two-digit years below 70
// are 20xx, others 19xx. Fields out of range roll over (31 February is 2 March).
//
// Results are 0 for a text with no date number in it, for a date before 1970, and for a
// year that does not fit the calendar fields; dates past 2038 are read as they are.
//
// Security: the texts come from mail headers and forms. Numbers of any length saturate,
// numbers beyond the room the parser keeps are ignored, and every field is normalised in
// constant time, so no text can overflow, overrun or stall a parser.
#ifndef SHARED_BASE_TIME_DATE_PARSE_H
#define SHARED_BASE_TIME_DATE_PARSE_H

#include <cstdint>

#include "shared/base/time/time_value.h"

TimeValue ParseDateTime(const char* text);

TimeValue ParseDateTimeWithZone(const char* text, int32_t* zoneMinutes);

TimeValue ParseIsoDateTime(const char* text);

int32_t ParseDuration(const char* text);

#endif  // SHARED_BASE_TIME_DATE_PARSE_H
