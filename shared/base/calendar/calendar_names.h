// The month and weekday names of the process's locale, as ICU gives them (ISO-8859-1
// bytes), and the lookups back from a name.
//
// Interface:
//   MonthName(month 0..11, out)        the stand-alone full name ("LLLL"); month as
//                                      CCalendarDate::SetMonth takes it (12 is January);
//   MonthFromName(text) -> 1..12 or 0  the first month whose full, then abbreviated
//                                      ("LLL") name equals the text byte for byte;
//   GetMonthNames(list)                appends the twelve full names, January first;
//   WeekdayName(weekday 0..6, full, out)  "EEEE" when full, else "EEE"; 0 is Sunday;
//   WeekdayFromName(text) -> 0..6, or 7   the first weekday whose full name equals the
//                                      text byte for byte;
//   GetWeekdayNames(list)              appends the seven full names, Sunday first.
//
// The settings schema's "$months$" and "$weekdays$" word lists are these names, so a
// settings file that stores them is read in the locale it was written in.
#ifndef SHARED_BASE_CALENDAR_CALENDAR_NAMES_H
#define SHARED_BASE_CALENDAR_CALENDAR_NAMES_H

#include <cstdint>

class CXStr;
class CXSZList;

void MonthName(int32_t month, CXStr& out);
int32_t MonthFromName(const char* text);
void GetMonthNames(CXSZList& list);

void WeekdayName(int32_t weekday, bool full, CXStr& out);
int32_t WeekdayFromName(const char* text);
void GetWeekdayNames(CXSZList& list);

#endif  // SHARED_BASE_CALENDAR_CALENDAR_NAMES_H
