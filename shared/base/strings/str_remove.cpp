// Removal: bytes of a set, occurrences of a pattern, backspaces, suffixes, bracketed
// sections, marker-delimited sections and case-insensitive prefixes.
//
// Interface: MemRemoveChars, StrRemoveOccurrences, MemApplyBackspaces,
// StrRemoveSuffixNoCase (str_edit.h); CStr::RemoveChars, RemoveBracketed, RemoveSections,
// StripPrefixNoCase (str.h).
//
// Security: RemoveSections strips comments and scripts out of HTML from mail; its work is
// linear in the text for each section it removes, and every search is bounded by the
// content length.
#include <algorithm>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"

namespace {

// Above this many bytes of content, marker searches use the quick search.
constexpr int32_t kQuickSearchThreshold = 1024;

// One marker of RemoveSections with its quick-search table, built on first use.
class SectionMarker {
 public:
  SectionMarker(int32_t markerLength, const char* markerText, bool caseSensitive)
      : text(markerLength, markerText), sensitive(caseSensitive) {}

  int32_t Length() const { return text.GetLength(); }

  // The first occurrence inside [from, end), or null.
  char* FindIn(char* from, char* end) {
    int32_t count = static_cast<int32_t>(end - from);
    if (count <= kQuickSearchThreshold) {
      return sensitive ? MemFind(from, count, text.GetData(), Length())
                       : MemFindNoCase(from, count, text.GetData(), Length());
    }
    if (!tableReady) {
      if (sensitive) {
        SundayShiftTable(text.GetData(), Length(), table);
      } else {
        SundayShiftTableNoCase(text.GetData(), Length(), table);
      }
      tableReady = true;
    }
    return sensitive ? SundayFind(from, count, text.GetData(), Length(), table)
                     : SundayFindNoCase(from, count, text.GetData(), Length(), table);
  }

  // The last occurrence inside [from, end), or null.
  char* FindLastIn(char* from, char* end) {
    int32_t count = static_cast<int32_t>(end - from);
    return sensitive ? MemFindLast(from, count, text.GetData(), Length())
                     : MemFindLastNoCase(from, count, text.GetData(), Length());
  }

 private:
  // A copy: the marker may lie in the text that is being edited.
  CStr text;
  bool sensitive;
  bool tableReady = false;
  int32_t table[256] = {};
};

}  // namespace

int32_t MemRemoveChars(int32_t count, char* buffer, const char* set) {
  if (buffer == nullptr || count <= 0) return 0;
  int32_t write = 0;
  for (int32_t read = 0; read < count; ++read) {
    if (!IsSetMember(buffer[read], set)) buffer[write++] = buffer[read];
  }
  if (write < count) buffer[write] = 0;
  return write;
}

int32_t StrRemoveOccurrences(char* text, int32_t count, const char* pattern) {
  if (text == nullptr) return 0;
  int32_t length = static_cast<int32_t>(std::strlen(text));
  if (pattern == nullptr || *pattern == 0 || count <= 0) return length;
  // Behind a removal at the very end the next start lies past the terminator: stop there.
  for (int32_t from = 0; from <= length;) {
    char* hit = std::strstr(text + from, pattern);
    if (hit == nullptr) break;
    int32_t position = static_cast<int32_t>(hit - text);
    int32_t removed = std::min(count, length - position);
    std::memmove(hit, hit + removed, static_cast<size_t>(length - position - removed) + 1);
    length -= removed;
    from = position + 1;
  }
  return length;
}

int32_t MemApplyBackspaces(int32_t count, char* buffer) {
  if (buffer == nullptr || count <= 0) return 0;
  if (count == 1) return 1;
  int32_t write = 1;
  for (int32_t read = 1; read < count; ++read) {
    if (buffer[read] == '\b') {
      if (write > 0) --write;
    } else {
      buffer[write++] = buffer[read];
    }
  }
  if (write < count) buffer[write] = 0;
  return write;
}

int32_t StrRemoveSuffixNoCase(int32_t length, char* text, int32_t count,
                              const int32_t* lengths, const char* const* suffixes) {
  if (text == nullptr || length <= 0) return 0;
  if (lengths == nullptr || suffixes == nullptr) return length;
  for (int32_t i = 0; i < count; ++i) {
    int32_t suffixLength = lengths[i];
    if (suffixes[i] == nullptr || suffixLength <= 0 || length - suffixLength < 2) continue;
    if (AsciiMemEqualNoCase(text + length - suffixLength, suffixes[i], suffixLength)) {
      text[length - suffixLength] = 0;
      return length - suffixLength;
    }
  }
  return length;
}

// --- CStr members ---------------------------------------------------------------------------

int32_t CStr::RemoveChars(const char* set) {
  if (data == nullptr) return 0;
  length = MemRemoveChars(length, data, set);
  data[length] = 0;
  return length;
}

int32_t CStr::RemoveBracketed(char open, char close) {
  if (data == nullptr) return 0;
  int32_t write = 0;
  int32_t sectionStart = -1;  // where the open section's open byte was written
  for (int32_t read = 0; read < length; ++read) {
    char c = data[read];
    if (sectionStart >= 0 && c == close) {
      write = sectionStart;
      sectionStart = -1;
      continue;
    }
    // A second open byte keeps what the section held so far and starts afresh.
    if (c == open) sectionStart = write;
    data[write++] = c;
  }
  length = write;
  data[length] = 0;
  return length;
}

int32_t CStr::RemoveSections(int32_t startLength, const char* startMarker, int32_t endLength,
                             const char* endMarker, char fill, bool caseSensitive) {
  if (data == nullptr || startMarker == nullptr || endMarker == nullptr || startLength <= 0 ||
      endLength <= 0) {
    return length;
  }
  SectionMarker start(startLength, startMarker, caseSensitive);
  SectionMarker end(endLength, endMarker, caseSensitive);
  if (start.Length() != startLength || end.Length() != endLength) return length;

  int32_t position = 0;
  while (position < length) {
    char* contentEnd = data + length;
    char* first = start.FindIn(data + position, contentEnd);
    if (first == nullptr) break;
    char* closing = end.FindIn(first + startLength, contentEnd);
    if (closing == nullptr) break;  // an unclosed section and all behind it stay
    // The innermost section: the last start marker that lies wholly before the end.
    char* inner = start.FindLastIn(first, closing);
    char* sectionEnd = closing + endLength;
    if (fill != 0) {
      std::memset(inner, fill, static_cast<size_t>(sectionEnd - inner));
      position = static_cast<int32_t>(sectionEnd - data);
    } else {
      std::memmove(inner, sectionEnd, static_cast<size_t>(contentEnd - sectionEnd));
      length -= static_cast<int32_t>(sectionEnd - inner);
      data[length] = 0;
      position = static_cast<int32_t>(inner - data);
    }
  }
  return length;
}

int32_t CStr::StripPrefixNoCase(int32_t count, const char* prefix, bool repeat) {
  if (data == nullptr || prefix == nullptr || count <= 0) return 0;
  int32_t removed = 0;
  int32_t offset = 0;
  while (length - offset >= count && AsciiMemEqualNoCase(data + offset, prefix, count)) {
    offset += count;
    ++removed;
    if (!repeat) break;
  }
  if (offset > 0) {
    std::memmove(data, data + offset, static_cast<size_t>(length - offset));
    length -= offset;
    data[length] = 0;
  }
  return removed;
}
