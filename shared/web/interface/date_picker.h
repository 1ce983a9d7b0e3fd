// WriteDatePickerTable: the day, month and year selects of a date field in a form of the
// web interface, as table cells in the order the local time zone's users read dates.
//
// Interface: WriteDatePickerTable(formName, day, month, year, page, tokenIndex, out). The
// token's options (at least 13; option 0 the name prefix of the three selects, option 1
// their title) come from page; without a page a comment says so, with too few options
// the template's missing-options comment is written, and nothing else. Otherwise:
// "<TD>" month "</TD><TD>" day in the Americas' time zones (UTC-3 to UTC-9), else day
// before month, then "</TD><TD>" year "</TD>". The selects are <prefix>Month (1-12),
// <prefix>Day (1 to the days of that month in that year) and <prefix>Year (1970-2038),
// each with the given value selected; their onchange handlers call the page's
// fnResetDays and fnResetEndDate for form "frm<formName>". Without inline handlers
// (a page whose policy refuses them) each select carries the attribute data-datepicker
// instead, and the page's scr/datepicker.js does the same for the select's own form.
#ifndef SHARED_WEB_INTERFACE_DATE_PICKER_H
#define SHARED_WEB_INTERFACE_DATE_PICKER_H

#include <cstdint>

class CStr;
class CTemplate;

inline constexpr int32_t kDatePickerFirstYear = 1970;
inline constexpr int32_t kDatePickerLastYear = 2038;
inline constexpr int32_t kDatePickerOptions = 13;
inline constexpr char kDatePickerMark[] = "data-datepicker=\"\"";

void WriteDatePickerTable(const char* formName, int32_t day, int32_t month, int32_t year,
                          const CTemplate* page, int32_t tokenIndex, CStr& out, bool inlineHandlers = true);

#endif  // SHARED_WEB_INTERFACE_DATE_PICKER_H
