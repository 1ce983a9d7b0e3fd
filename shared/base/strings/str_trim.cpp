// Trimming and collapsing: white space and set members off the ends, runs of white space
// or of set members collapsed, runs turned into wildcards, and the filter that keeps the
// bytes of running text.
//
// Interface: MemTrimWhitespace, MemTrimChars, StrCollapseWhitespace, StrCollapseChars,
// MemCollapseToWildcards (str_edit.h); CStr::Trim, CollapseWhitespace, CollapseChars,
// KeepTextBytes (str.h). The CStr members work over the counted length, so bytes behind
// an embedded zero are kept.
//
// Every routine here writes at most as many bytes as it has read, so all of them work in
// place with a write cursor behind the read cursor.
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"

namespace {

// The bytes besides '1'..'y' that KeepTextBytes keeps: punctuation of running text,
// the Windows-1252 apostrophe, pound, euro and not signs, and white space.
constexpr char kTextPunctuation[] =
    ".?!\"'`"
    "\x92"
    "\xA3"
    "\x80"
    "$;:,(){}[]<>"
    "\xAC"
    "%^*+=@~#/|\\ \r\n\t";

bool IsTextByte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte >= '1' && byte <= 'y') || IsSetMember(c, kTextPunctuation);
}

int32_t CollapseWhitespaceIn(int32_t count, char* buffer) {
  int32_t read = 0;
  int32_t write = 0;
  while (read < count && IsSpaceChar(buffer[read])) ++read;
  while (read < count) {
    char c = buffer[read++];
    if (!IsSpaceChar(c)) {
      buffer[write++] = c;
      continue;
    }
    // A run of white space: one separator, or up to two line breaks (CR LF is one).
    int32_t breaks = 0;
    bool lineBreak = (c == '\r' || c == '\n');
    buffer[write++] = lineBreak ? '\n' : ' ';
    if (lineBreak) breaks = 1;
    bool afterBreakingCr = (c == '\r');
    for (; read < count && IsSpaceChar(buffer[read]); ++read) {
      char next = buffer[read];
      bool breakingCr = false;
      if (next == '\r' && breaks == 0) {
        buffer[write++] = '\n';
        breaks = 1;
        breakingCr = true;
      } else if (next == '\n' && breaks < 2 && !afterBreakingCr) {
        buffer[write++] = '\n';
        ++breaks;
      }
      afterBreakingCr = breakingCr;
    }
  }
  return write;
}

int32_t CollapseCharsIn(int32_t count, char* buffer, const char* set, char replacement) {
  int32_t write = 0;
  bool inRun = false;
  for (int32_t read = 0; read < count; ++read) {
    char c = buffer[read];
    if (IsSetMember(c, set)) {
      if (!inRun) buffer[write++] = replacement;
      inRun = true;
    } else {
      buffer[write++] = c;
      inRun = false;
    }
  }
  return write;
}

}  // namespace

int32_t MemTrimWhitespace(int32_t count, char* buffer) {
  if (buffer == nullptr || count <= 0) return 0;
  int32_t begin = 0;
  while (begin < count && IsSpaceChar(buffer[begin])) ++begin;
  int32_t end = count;
  while (end > begin && IsSpaceChar(buffer[end - 1])) --end;
  int32_t kept = end - begin;
  std::memmove(buffer, buffer + begin, static_cast<size_t>(kept));
  if (kept < count) buffer[kept] = 0;
  return kept;
}

int32_t MemTrimChars(int32_t count, char* buffer, const char* set) {
  if (buffer == nullptr || count <= 0) return 0;
  if (buffer[0] == 0) return count;
  int32_t begin = 0;
  while (begin < count && IsSetMember(buffer[begin], set)) ++begin;
  int32_t end = count;
  while (end > begin && IsSetMember(buffer[end - 1], set)) --end;
  int32_t kept = end - begin;
  std::memmove(buffer, buffer + begin, static_cast<size_t>(kept));
  if (kept < count) buffer[kept] = 0;
  return kept;
}

int32_t StrCollapseWhitespace(char* text) {
  if (text == nullptr) return 0;
  int32_t length = CollapseWhitespaceIn(static_cast<int32_t>(std::strlen(text)), text);
  text[length] = 0;
  return length;
}

int32_t StrCollapseChars(char* text, const char* set, char c) {
  if (text == nullptr) return 0;
  int32_t length = CollapseCharsIn(static_cast<int32_t>(std::strlen(text)), text, set, c);
  text[length] = 0;
  return length;
}

int32_t MemCollapseToWildcards(int32_t count, char* buffer, const char* set) {
  if (buffer == nullptr || count <= 0) return 0;
  int32_t write = 0;
  int32_t read = 0;
  while (read < count) {
    if (!IsSetMember(buffer[read], set)) {
      buffer[write++] = buffer[read++];
      continue;
    }
    int32_t runStart = read;
    while (read < count && IsSetMember(buffer[read], set)) ++read;
    buffer[write++] = (read - runStart == 1) ? '?' : '*';
  }
  if (write < count) buffer[write] = 0;
  return write;
}

// --- CStr members ---------------------------------------------------------------------------

int32_t CStr::Trim() {
  if (data == nullptr) return 0;
  length = MemTrimWhitespace(length, data);
  data[length] = 0;
  return length;
}

int32_t CStr::TrimAny(const char* set) {
  if (data == nullptr) return 0;
  length = MemTrimChars(length, data, set);
  data[length] = 0;
  return length;
}

int32_t CStr::CollapseWhitespace() {
  if (data == nullptr) return 0;
  length = CollapseWhitespaceIn(length, data);
  data[length] = 0;
  return length;
}

char* CStr::CollapseChars(const char* set, char c) {
  if (data == nullptr || length == 0) return data;
  length = CollapseCharsIn(length, data, set, c);
  data[length] = 0;
  return data;
}

int32_t CStr::KeepTextBytes() {
  if (data == nullptr) return 0;
  int32_t write = 0;
  bool inDroppedRun = false;
  for (int32_t read = 0; read < length; ++read) {
    char c = data[read];
    if (IsTextByte(c)) {
      data[write++] = c;
      inDroppedRun = false;
    } else {
      // A run of other bytes behind kept text becomes one line break; at the start it
      // simply goes.
      if (!inDroppedRun && write > 0) data[write++] = '\n';
      inDroppedRun = true;
    }
  }
  length = write;
  data[length] = 0;
  return length;
}
