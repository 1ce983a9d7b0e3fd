// Property value text: separators, parameters, escapes, folds and dated values.
#include "shared/base/calendar/cal_value_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

// Counted in bytes of the source text, not of the escaped output.
constexpr int32_t kFoldAfter = 75;

// The zone name of a TZID parameter's rest: up to the next parameter, quotes trimmed.
std::string ZoneName(const char* rest, const char* end) {
  const char* separator = nullptr;
  CalFindSeparator(rest, nullptr, &separator);
  // After an unclosed quote the scan runs on to the end of the text, beyond the parameters; the
  // smaller of the two pointers keeps the name from taking in the value.
  std::string name(rest, static_cast<size_t>(std::min(separator, end) - rest));
  while (!name.empty() && name.back() == '"') name.pop_back();
  size_t first = 0;
  while (first < name.size() && name[first] == '"') ++first;
  return name.substr(first);
}

// The calendar's own definition goes before a database zone of the same name. Null means that
// neither has it.
const CCalTimeZone* LookUpZone(const CCalTimeZoneTable* zones, const char* name) {
  if (zones != nullptr) {
    const CCalTimeZone* zone = zones->Find(name);
    if (zone != nullptr) return zone;
  }
  return CalFindDatabaseZone(name);
}

}  // namespace

// Quotes hide separators: in TZID="a:b";X=1 the result is the semicolon. The result is never null;
// without a separator it is the terminating zero. Both out pointers may be null, text may not.
const char* CalFindSeparator(const char* text, const char** next, const char** separator) {
  bool quoted = false;
  const char* scan = text;
  for (; *scan != 0; ++scan) {
    if (*scan == '"') quoted = !quoted;
    if (!quoted && (*scan == ':' || *scan == ';')) {
      if (separator != nullptr) *separator = scan;
      if (next != nullptr) *next = scan + 1;
      return scan;
    }
  }
  if (separator != nullptr) *separator = scan;
  // At the end, next stays on the zero instead of stepping past it, which is what stops the
  // callers' loops.
  if (next != nullptr) *next = scan;
  return scan;
}

// For "DTSTART;TZID=X:2024" this gives "2024", a pointer into text. Null means no colon outside
// quotes, while a colon at the very end gives an empty value.
const char* CalFindValue(const char* text) {
  if (text == nullptr) return nullptr;
  for (const char* scan = text; *scan != 0;) {
    const char* next = nullptr;
    const char* separator = CalFindSeparator(scan, &next, nullptr);
    if (*separator == ':') return next;
    scan = next;
  }
  return nullptr;
}

// Colons split as well as semicolons, and the separators are dropped. The count returned includes
// what the list held before.
int32_t CalSplitValueList(const char* text, CSZList& list) {
  if (text == nullptr) return list.GetCount();
  for (const char* scan = text;;) {
    const char* next = nullptr;
    const char* separator = CalFindSeparator(scan, &next, nullptr);
    list.Add(std::string(scan, static_cast<size_t>(separator - scan)).c_str());
    // The end is tested after the piece is added, so the last piece is not lost and "a;" passes on
    // "a" and an empty piece.
    if (*separator == 0) break;
    scan = next;
  }
  return list.GetCount();
}

// Returns the terminating zero, not null, when there is no match. The escape is tested first, so
// ch is never found if it is the escape itself.
const char* CalFindUnescaped(const char* text, char ch, char escape) {
  const char* scan = text;
  while (*scan != 0) {
    if (*scan == escape) {
      ++scan;
      // A lone escape at the end must stop here, or the next step would run past the terminating
      // zero.
      if (*scan == 0) break;
      ++scan;
      continue;
    }
    if (*scan == ch) return scan;
    ++scan;
  }
  return scan;
}

// Three forms are told apart by the first character: ";A=1:x" gives parameters "A=1" and value
// "x", ":x" empties the parameters, and plain "x" leaves them as they were. The length is only
// tested for zero; the text is read up to its terminating zero.
void CalSplitParameters(int32_t length, const char* text, CStr& value, CStr* parameters,
                        bool decode) {
  if (length == 0 || text == nullptr) return;
  const char* valueText = text;
  if (*text == ';') {
    const char* scan = text + 1;
    const char* colon = nullptr;
    while (*scan != 0) {
      const char* next = nullptr;
      const char* separator = CalFindSeparator(scan, &next, nullptr);
      if (*separator == ':') {
        colon = separator;
        break;
      }
      scan = next;
    }
    if (colon != nullptr) {
      if (parameters != nullptr) {
        // The 1 taken off is the leading semicolon: in ";A=1:x" the colon is at 4, which leaves 3
        // bytes.
        parameters->SetBytes(static_cast<int32_t>(colon - text - 1), text + 1);
      }
      valueText = colon + 1;
    } else {
      // Without a colon there are no parameters to set; all that follows the semicolon is the
      // value.
      valueText = text + 1;
    }
  } else if (*text == ':') {
    if (parameters != nullptr) parameters->Empty();
    valueText = text + 1;
  }
  // valueText still points into text here, so text must not be the buffer of value.
  value.Empty();
  if (decode) {
    CalUnescape(valueText, value);
  } else {
    value.Append(valueText);
  }
}

// Appends to out without emptying it. A single pass handles escapes from left to right, so two
// backslashes and an n become one backslash and an n, not a line break.
void CalUnescape(const char* text, CStr& out) {
  for (const char* scan = text; *scan != 0; ++scan) {
    if (*scan == '\\') {
      // Reading one ahead is within bounds, as the last character is followed by the zero; a
      // backslash at the end is therefore kept.
      const char next = scan[1];
      if (next == 'n' || next == 'N') {
        out.Append("\r\n");
        ++scan;
        continue;
      }
      if (next == ',' || next == ';' || next == '\\') {
        out.AppendChar(next);
        ++scan;
        continue;
      }
      out.AppendChar('\\');  // not an escape: kept as it stands
      continue;
    }
    const int32_t breakLength = scan[0] == '\n' ? 1 : (scan[0] == '\r' && scan[1] == '\n' ? 2 : 0);
    if (breakLength != 0 && (scan[breakLength] == ' ' || scan[breakLength] == '\t')) {
      // This lands on the blank or tab, which the loop's own step then skips. Breaks with neither
      // after them are copied unchanged.
      scan += breakLength;  // a fold: the break and the one blank or tab go
      continue;
    }
    out.AppendChar(*scan);
  }
}

// CRLF, a lone LF and a lone CR each become one escaped n, which CalUnescape turns into CRLF.
void CalEscape(const char* text, CStr& out) {
  int32_t passed = 0;
  for (const char* scan = text; *scan != 0; ++scan) {
    const unsigned char byte = static_cast<unsigned char>(*scan);
    // A fold goes before a character, never between the bytes of one.
    if (passed >= kFoldAfter && (byte & 0xC0) != 0x80) {
      // The fold is written before the character's escape, so it never parts a backslash from its
      // letter. CalUnescape removes these three characters again.
      out.Append("\r\n\t");
      passed = 0;
    }
    ++passed;
    switch (*scan) {
      case '\r':
        // This continue belongs to the for loop, so the CR writes nothing but has been counted in
        // passed.
        if (scan[1] == '\n') continue;  // the LF that follows writes the break
        out.Append("\\n");
        break;
      case '\n':
        out.Append("\\n");
        break;
      case '\\':
        out.Append("\\\\");
        break;
      case ',':
        out.Append("\\,");
        break;
      case ';':
        out.Append("\\;");
        break;
      default:
        out.AppendChar(*scan);
        break;
    }
  }
}

// The zone is recognised only if TZID= comes first in the parameters, without a leading semicolon,
// as CalSplitParameters delivers them. An unknown zone does not stop the date from being read.
void CalReadDateValue(const CCalTimeZoneTable* zones, const char* parameters, const char* value,
                      CCalDateTime& out) {
  const CCalTimeZone* zone = nullptr;
  if (parameters != nullptr && strlen(parameters) >= 5 &&
      AsciiStrEqualNoCaseN(parameters, "TZID=", 5)) {
    CStr name;
    CalCleanZoneName(parameters + 5, name);
    zone = LookUpZone(zones, name.GetTextOrEmpty());
  }
  if (out.Parse(value) != 0) return;
  // Set only after a successful parse, and to null if no zone was found. The pointer is borrowed,
  // so the table or database must outlive its use.
  out.zone = zone;  // a value ending in "Z" keeps its UTC flag
}

// For a rest of "Europe/Test";VALUE=DATE-TIME the quotes and the second parameter go, leaving
// Europe/Test. A null rest gives an empty name.
void CalCleanZoneName(const char* rest, CStr& out) {
  out.Empty();
  if (rest == nullptr) return;
  const std::string name = ZoneName(rest, rest + strlen(rest));
  out.AppendBytes(static_cast<int32_t>(name.size()), name.data());
}

// True says only that a colon was found, not that the date after it could be read; if it could
// not, the zone in out is left alone.
bool CalReadDateText(const CCalTimeZoneTable* zones, const char* text, CCalDateTime& out) {
  if (text == nullptr) return false;
  const char* colon = strchr(text, ':');
  if (colon == nullptr) return false;
  const CCalTimeZone* zone = nullptr;
  // Here the text still has its leading semicolon, hence six characters. The length test makes
  // sure that they all lie before the colon.
  if (static_cast<size_t>(colon - text) >= 6 && AsciiStrEqualNoCaseN(text, ";TZID=", 6)) {
    zone = LookUpZone(zones, ZoneName(text + 6, colon).c_str());
  }
  if (out.Parse(colon + 1) == 0) out.zone = zone;
  return true;
}
