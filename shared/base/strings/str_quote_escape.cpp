// Quoting with backslash escapes, the form in which settings files keep values that hold
// line breaks, tabs, quotes or backslashes, and quoting of texts with blanks.
//
// Interface: StrQuoteEscapeAlloc, StrUnquoteUnescape (str_edit.h); CStr::QuoteEscape,
// UnquoteUnescape, QuoteIfSpaces (str.h).
//
// Round trip: StrUnquoteUnescape(StrQuoteEscapeAlloc(x)) == x for every text x; that is
// why a text that already begins and ends with a quote is escaped all the same.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"

namespace {

bool NeedsEscape(char c) {
  return c == '\r' || c == '\n' || c == '\t' || c == '"' || c == '\\';
}

char EscapeLetter(char c) {
  switch (c) {
    case '\r':
      return 'r';
    case '\n':
      return 'n';
    case '\t':
      return 't';
    default:
      return c;
  }
}

char UnescapedByte(char letter) {
  switch (letter) {
    case 'r':
      return '\r';
    case 'n':
      return '\n';
    case 't':
      return '\t';
    default:
      return letter;
  }
}

// The text in double quotes as a new string; false when memory runs out.
bool BuildQuoted(int32_t count, const char* text, CStr* quoted) {
  quoted->Reserve(count + 2, false);
  quoted->AppendChar('"');
  quoted->AppendBytes(count, text);
  quoted->AppendChar('"');
  return quoted->GetLength() == count + 2;
}

}  // namespace

int32_t StrQuoteEscapeAlloc(int32_t count, char** text) {
  if (text == nullptr || *text == nullptr) return 0;
  if (count <= 0) return 0;
  int32_t escapes = 0;
  for (int32_t i = 0; i < count; ++i) escapes += NeedsEscape((*text)[i]) ? 1 : 0;
  if (escapes == 0) return count;

  int64_t size = 2 * static_cast<int64_t>(count) + 16;
  if (size > INT32_MAX) return -1;
  char* quoted = static_cast<char*>(realloc(*text, static_cast<size_t>(size)));
  if (quoted == nullptr) return -1;
  *text = quoted;
  // Filled from the back, so that every source byte is read before it is overwritten.
  int32_t quotedLength = count + escapes + 2;
  int32_t write = quotedLength;
  quoted[write--] = 0;
  quoted[write--] = '"';
  for (int32_t read = count - 1; read >= 0; --read) {
    char c = quoted[read];
    if (NeedsEscape(c)) {
      quoted[write--] = EscapeLetter(c);
      quoted[write--] = '\\';
    } else {
      quoted[write--] = c;
    }
  }
  quoted[write] = '"';
  return quotedLength;
}

int32_t StrUnquoteUnescape(int32_t count, char* buffer) {
  if (buffer == nullptr || count <= 0) return 0;
  if (count < 2 || buffer[0] != '"' || buffer[count - 1] != '"') return count;
  int32_t write = 0;
  for (int32_t read = 0; read < count; ++read) {
    char c = buffer[read];
    if (c == '\\' && read + 1 < count) {
      buffer[write++] = UnescapedByte(buffer[++read]);
    } else if (c != '"') {
      buffer[write++] = c;
    }
  }
  if (write < count) buffer[write] = 0;
  return write;
}

// --- CStr members ---------------------------------------------------------------------------

int32_t CStr::QuoteEscape() {
  if (data == nullptr || length == 0) return length;
  char* buffer = data;
  int32_t quotedLength = StrQuoteEscapeAlloc(length, &buffer);
  // A quoted text is always longer; the same length means there was nothing to escape.
  if (quotedLength < 0 || quotedLength == length) return length;
  data = buffer;  // the block has been reallocated
  length = quotedLength;
  capacity = quotedLength + 1;
  return length;
}

int32_t CStr::UnquoteUnescape() {
  if (data == nullptr) return 0;
  length = StrUnquoteUnescape(length, data);
  data[length] = 0;
  return length;
}

int32_t CStr::QuoteIfSpaces(const char* text) {
  if (text != nullptr) {
    size_t textLength = std::strlen(text);
    if (textLength >= INT32_MAX - 2) return length;
    if (std::strchr(text, ' ') == nullptr) {
      AssignCString(text);
      return length;
    }
    CStr quoted;
    if (BuildQuoted(static_cast<int32_t>(textLength), text, &quoted)) *this = std::move(quoted);
    return length;
  }
  if (data == nullptr || std::memchr(data, ' ', static_cast<size_t>(length)) == nullptr) {
    return length;
  }
  CStr quoted;
  if (BuildQuoted(length, data, &quoted)) *this = std::move(quoted);
  return length;
}
