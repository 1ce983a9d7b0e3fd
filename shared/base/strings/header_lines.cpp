// CHeaderLines: header blocks split into fields (see header_lines.h).
#include "shared/base/strings/header_lines.h"

#include <cstring>

namespace {

constexpr char kFieldSeparator[] = ":";
constexpr char kLineBreaks[] = "\r\n";
// A line that begins with one of these continues the field above it.
constexpr char kContinuation[] = "\t \"";

}  // namespace

void CHeaderLines::SplitFields() {
  // A zero byte is no character of a header; left in place it would end its field early
  // and make the rest of the line look like a field of its own.
  char* const text = GetData();
  char* const end = text != nullptr ? text + GetLength() : nullptr;
  for (char* at = text; at != nullptr && at < end;) {
    at = static_cast<char*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    if (at != nullptr) *at++ = ' ';
  }
  Split(kFieldSeparator, kLineBreaks, kContinuation);
}

int32_t CHeaderLines::SetBytes(int32_t count, const void* bytes, bool split) {
  const int32_t result = CSplitText::SetBytes(count, bytes);
  if (split) SplitFields();
  return result;
}

void CHeaderLines::SetText(const char* text, bool split) {
  CSplitText::SetText(text);
  if (split) SplitFields();
}

void CHeaderLines::Adopt(int32_t count, char* buffer, bool split) {
  UseForeignBuffer(count, buffer);
  if (split) SplitFields();
}

const char* CHeaderLines::GetValue(int32_t n, const char* name) const {
  const char* field = GetPart(name, n, kFindFirstPart);
  if (field == nullptr || strnlen(field, static_cast<size_t>(n)) < static_cast<size_t>(n)) {
    return nullptr;
  }
  const char* value = field + n;
  while (*value != 0 && std::strchr(" \r\n\t", *value) != nullptr) ++value;
  return value;
}
