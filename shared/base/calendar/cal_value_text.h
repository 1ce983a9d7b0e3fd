// The text of iCalendar property values (RFC 5545 sections 3.1 and 3.3.11): separators
// outside quotes, parameters and values, TEXT escapes and line folds, and dates with
// their TZID.
//
// Interface:
//   CalFindSeparator(text, &next, &separator) -> the first ":" or ";" outside double
//     quotes (the end of the text when none; next is after it, or the end);
//   CalFindValue(text) -> the text after the first unquoted ":", or null;
//   CalSplitValueList(text, list) -> count: the pieces between unquoted ":" and ";";
//   CalFindUnescaped(text, ch, escape) -> the first ch not escaped, or the text's end;
//   CalSplitParameters(length, text, value, parameters, decode): text is what follows a
//     property name: ";" parameters ":" value, ":" value, or a bare value (parameters are
//     then not set); with decode the value is unescaped;
//   CalUnescape(text, out): "\\\\", "\\;", "\\," and "\\n"/"\\N" (a CR LF line break here)
//     decoded, folds (a line break and one blank or tab) removed;
//   CalEscape(text, out): the inverse for a TEXT value: backslash, ";", "," and line
//     breaks escaped, and the line folded with CR LF and a tab after every 75 bytes of
//     input, never inside a UTF-8 sequence;
//   CalCleanZoneName(rest, out): the zone name at the start of what follows "TZID=", up
//     to the next unquoted ";" or ":", double quotes trimmed;
//   CalReadDateValue(zones, parameters, value, out): a DATE or DATE-TIME whose parameters
//     may begin with TZID= (CalCleanZoneName); the zone is looked up in the calendar's
//     zone table, else in the time-zone database;
//   CalReadDateText(zones, text, out) -> false without ":": [";TZID=" zone] ":" value.
//
// Security: every function reads uploaded calendar text; scans stop at the terminating
// zero and outputs grow through CStr only.
#ifndef SHARED_BASE_CALENDAR_CAL_VALUE_TEXT_H
#define SHARED_BASE_CALENDAR_CAL_VALUE_TEXT_H

#include <cstdint>

class CCalDateTime;
class CCalTimeZoneTable;
class CSZList;
class CStr;

const char* CalFindSeparator(const char* text, const char** next, const char** separator);
const char* CalFindValue(const char* text);
int32_t CalSplitValueList(const char* text, CSZList& list);
const char* CalFindUnescaped(const char* text, char ch, char escape);
void CalSplitParameters(int32_t length, const char* text, CStr& value, CStr* parameters,
                        bool decode);
void CalUnescape(const char* text, CStr& out);
void CalEscape(const char* text, CStr& out);
void CalCleanZoneName(const char* rest, CStr& out);
void CalReadDateValue(const CCalTimeZoneTable* zones, const char* parameters, const char* value,
                      CCalDateTime& out);
bool CalReadDateText(const CCalTimeZoneTable* zones, const char* text, CCalDateTime& out);

#endif  // SHARED_BASE_CALENDAR_CAL_VALUE_TEXT_H
