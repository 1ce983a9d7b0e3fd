// The pattern formatter and the ISO 8601 appenders.
#include "shared/base/time/date_format.h"

#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/date_time.h"

namespace {

// Expands date patterns and builds ISO 8601 texts, appending to the caller's string. The pattern
// loop copies ordinary characters and, at a '%', lets a helper try the directives in a fixed
// order; the helper answers how many pattern characters it used, and 0 means it wrote nothing.
// Weekday and month indexes are folded into range before a name is looked up, so weekday -1
// becomes 6.
int FoldIndex(int value, int count) { return ((value % count) + count) % count; }

// The count is checked before the index is used, so a list that is too short is passed over as a
// whole. A null entry in a long enough list gives an empty name, not the fallback.
const char* NameFrom(const CSZList* names, int32_t minimumCount, int index,
                     const char* fallback) {
  if (names == nullptr || names->GetCount() < minimumCount) return fallback;
  const char* name = names->GetAt(index);
  return name != nullptr ? name : "";
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Appends the directive at `cursor` (behind the '%') and answers its length, or 0 when
// the text there is no directive.
int32_t AppendDirective(const char* cursor, const CDateTime& date, const CSZList* weekdayNames,
                        const CSZList* monthNames, CStr& out) {
  const struct tm& fields = date.tm;
  const long long year = fields.tm_year + 1900LL;
  const int hour12 = fields.tm_hour % 12 == 0 ? 12 : fields.tm_hour % 12;
  if (*cursor == 'A' || *cursor == 'a') {
    const bool morning = fields.tm_hour < 12;
    out.Append(*cursor == 'A' ? (morning ? "AM" : "PM") : (morning ? "am" : "pm"));
    return 1;
  }
  // The name directives are tried ahead of the single letters; otherwise the 'D' of "DOW" would
  // print the day number and leave "OW" as plain text.
  if (StartsWith(cursor, "DOW")) {
    const int day = FoldIndex(fields.tm_wday, 7);
    out.Append(NameFrom(weekdayNames, 7, day, kEnglishWeekdayAbbreviations[day]));
    return 3;
  }
  if (StartsWith(cursor, "MOY")) {
    const int month = FoldIndex(fields.tm_mon, kMonthNameCount);
    out.Append(NameFrom(monthNames, kMonthNameCount, month, kEnglishMonthAbbreviations[month]));
    return 3;
  }
  // Tested before "YY", which would match the first two letters and leave the other two as text.
  if (StartsWith(cursor, "YYYY")) {
    out.AppendFormat("%04lld", year);
    return 4;
  }
  if (StartsWith(cursor, "YY")) {
    // Adding 100 keeps the result in 0..99 for negative years too: -1 gives 99.
    out.AppendFormat("%02lld", (year % 100 + 100) % 100);
    return 2;
  }
  struct NumberDirective {
    char letter;
    int value;
  };
  const NumberDirective numbers[] = {{'D', fields.tm_mday}, {'M', fields.tm_mon + 1},
                                     {'h', fields.tm_hour}, {'m', fields.tm_min},
                                     {'s', fields.tm_sec}};
  for (const NumberDirective& number : numbers) {
    if (*cursor != number.letter) continue;
    if (cursor[1] == number.letter) {
      out.AppendFormat("%02d", number.value);
      return 2;
    }
    // Only the single 'h' takes the 12-hour value: hour 19 prints as 7 here and as 19 for "hh".
    out.AppendFormat("%d", number.letter == 'h' ? hour12 : number.value);
    return 1;
  }
  return 0;
}

}  // namespace

int32_t FormatDatePattern(const char* pattern, const CDateTime& date,
                          const CSZList* weekdayNames, const CSZList* monthNames, CStr& out) {
  if (pattern == nullptr) return out.GetLength();
  const char* cursor = pattern;
  while (*cursor != 0) {
    if (*cursor != '%') {
      out.AppendChar(*cursor++);
      continue;
    }
    ++cursor;
    if (*cursor == 0) {
      out.AppendChar('%');
      break;
    }
    const int32_t used = AppendDirective(cursor, date, weekdayNames, monthNames, out);
    // Both characters are consumed, so in "%%D" the second '%' starts no directive and the D stays
    // text.
    if (used == 0) {
      out.AppendChar('%');
      out.AppendChar(*cursor++);
    }
    cursor += used;
  }
  return out.GetLength();
}

void FormatUtcIsoDate(TimeValue time, CXStr& out) {
  char text[kDateTimeTextSize];
  CDateTime(time, false).FormatIso(text);
  out.Append(text);
  out.Append("Z");
}

// The fields are written as given, with no zone conversion; utc only decides whether the "Z"
// follows.
void FormatIsoFromParts(uint16_t year, uint8_t month, uint8_t day, int32_t hour,
                        int32_t minute, int32_t second, int utc, CXStr& out) {
  out.AppendFormat("%d-%02d-%02dT", year, month, day);
  out.AppendFormat("%02d:%02d:%02d", hour, minute, second);
  if (utc != 0) out.Append("Z");
}
