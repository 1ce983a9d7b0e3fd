// Parameters of a header value (see header_parameters.h).
#include "shared/web/http/header_parameters.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one value at *cursor into out (when out is given) and leaves *cursor behind it.
void ReadValue(const char** cursor, const char* end, HeaderQuoting quoting, CStr* out) {
  const char* position = *cursor;
  if (position < end && *position == '"') {
    ++position;
    while (position < end && *position != '"') {
      if (*position == '\\' && quoting == HeaderQuoting::kBackslashEscapes &&
          position + 1 < end) {
        ++position;
      }
      if (out != nullptr) out->AppendChar(*position);
      ++position;
    }
    if (position < end) ++position;  // the closing quote
  } else {
    const char* start = position;
    while (position < end && *position != ';' && !IsBlank(*position)) ++position;
    if (out != nullptr) out->AppendBytes(static_cast<int32_t>(position - start), start);
  }
  *cursor = position;
}

}  // namespace

bool FindHeaderParameter(int32_t count, const char* text, const char* name,
                         HeaderQuoting quoting, CStr& out) {
  out.Empty();
  if (text == nullptr || name == nullptr || count <= 0) return false;
  const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
  const char* end = text + count;
  // Whatever stands before the first ";" is the type, not a pair.
  const char* cursor = static_cast<const char*>(std::memchr(text, ';', count));
  while (cursor != nullptr && cursor < end) {
    while (cursor < end && (*cursor == ';' || IsBlank(*cursor))) ++cursor;
    const char* pairName = cursor;
    while (cursor < end && *cursor != '=' && *cursor != ';' && !IsBlank(*cursor)) ++cursor;
    const int32_t pairNameLength = static_cast<int32_t>(cursor - pairName);
    while (cursor < end && IsBlank(*cursor)) ++cursor;
    const bool wanted =
        pairNameLength == nameLength && AsciiMemEqualNoCase(pairName, name, nameLength);
    if (cursor < end && *cursor == '=') {
      ++cursor;
      while (cursor < end && IsBlank(*cursor)) ++cursor;
      ReadValue(&cursor, end, quoting, wanted ? &out : nullptr);
    }
    if (wanted) return true;
    // Anything else up to the next ";" is not part of a pair.
    while (cursor < end && *cursor != ';') ++cursor;
  }
  return false;
}
