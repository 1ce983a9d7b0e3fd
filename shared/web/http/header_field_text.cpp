// Field values and header lines made safe for a response head.
#include "shared/web/http/header_field_text.h"

#include <cstring>

#include "shared/base/strings/str.h"

namespace {

bool IsLineBreakByte(char c) { return c == '\r' || c == '\n' || c == 0; }

// The token characters of a field name (RFC 9110 section 5.6.2).
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsFieldLine(const char* line, int32_t count) {
  int32_t i = 0;
  while (i < count && IsTokenChar(static_cast<unsigned char>(line[i]))) ++i;
  return i > 0 && i < count && line[i] == ':';
}

// Appends the line's bytes with CR and NUL as blanks.
void AppendLineBytes(CStr& out, const char* line, int32_t count) {
  int32_t runStart = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!IsLineBreakByte(line[i])) continue;
    out.AppendBytes(i - runStart, line + runStart);
    out.AppendChar(' ');
    runStart = i + 1;
  }
  out.AppendBytes(count - runStart, line + runStart);
}

}  // namespace

void AppendHTTPFieldValue(CStr& out, int32_t count, const char* value) {
  if (value == nullptr || count <= 0) return;
  const int32_t length = static_cast<int32_t>(strnlen(value, static_cast<size_t>(count)));
  AppendLineBytes(out, value, length);
}

void AppendHTTPHeaderLines(CStr& out, int32_t count, const char* text) {
  if (text == nullptr || count <= 0) return;
  // Stops at a zero byte like every text of the response head.
  const int32_t length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(count)));
  bool lineOpen = false;  // a line of this text was written and still lacks its CR LF
  int32_t position = 0;
  while (position < length) {
    const char* line = text + position;
    const char* newline = static_cast<const char*>(memchr(line, '\n', length - position));
    int32_t lineLength = newline != nullptr ? static_cast<int32_t>(newline - line)
                                            : length - position;
    position += lineLength + (newline != nullptr ? 1 : 0);
    if (lineLength > 0 && line[lineLength - 1] == '\r') --lineLength;
    if (lineLength == 0) continue;
    if (IsFieldLine(line, lineLength)) {
      if (lineOpen) out.Append("\r\n");
      AppendLineBytes(out, line, lineLength);
      lineOpen = true;
    } else if (lineOpen) {
      // A folded or broken continuation: one line again, the break as a blank.
      int32_t skip = 0;
      while (skip < lineLength && (line[skip] == ' ' || line[skip] == '\t')) ++skip;
      out.AppendChar(' ');
      AppendLineBytes(out, line + skip, lineLength - skip);
    }
  }
  if (lineOpen) out.Append("\r\n");
}
