// Stored forms of setting values and lists (see config_value_text.h).
#include "shared/app/config/config_value_text.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"

namespace {

// Turns setting values and lists into the text a settings line can hold, and cuts stored lists
// back into entries. With quoting on, joining sends each non-empty entry through the same escaping
// as a single value, and splitting undoes it piece by piece in one template shared by both list
// classes. No state is kept between calls.
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// A malloc'ed, unquoted copy of count bytes; null when memory runs out.
char* UnquotedCopy(const char* bytes, int32_t count) {
  char* entry = static_cast<char*>(malloc(static_cast<size_t>(count) + 1));
  if (entry == nullptr) return nullptr;
  std::memcpy(entry, bytes, static_cast<size_t>(count));
  entry[StrUnquoteUnescape(count, entry)] = 0;
  return entry;
}

template <class List>
int32_t SplitInto(const char* text, List& list) {
  if (text == nullptr) return 0;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  int32_t added = 0;
  int32_t pieceStart = 0;
  bool inQuotes = false;
  // Runs one step past the last byte, so that the end of the text closes the last piece as a comma
  // would.
  for (int32_t i = 0; i <= length; ++i) {
    if (i < length) {
      const char c = text[i];
      if (inQuotes) {
        // A backslash as the very last byte must not skip ahead: i would pass length and the final
        // piece would be lost.
        if (c == '\\' && i + 1 < length) {
          ++i;
        } else if (c == '"') {
          inQuotes = false;
        }
        continue;
      }
      if (c == '"') inQuotes = true;
      if (c != ',') continue;
    }
    const int32_t count = i - pieceStart;
    const char* piece = text + pieceStart;
    pieceStart = i + 1;
    if (count <= 0) continue;
    char* entry = UnquotedCopy(piece, count);
    if (entry == nullptr || list.AddOwned(&entry) < 0) return -1;
    ++added;
  }
  return added;
}

}  // namespace

bool EscapeConfigValue(const char* value, CStr& out) {
  out.Empty();
  if (value == nullptr || *value == 0) return true;
  const size_t length = std::strlen(value);
  // Escaping can double every byte and adds two quotes, and the result must still fit an int32_t.
  if (length >= INT32_MAX / 2 - 16) return false;
  char* buffer = strdup(value);
  if (buffer == nullptr) return false;
  const int32_t count = static_cast<int32_t>(length);
  const int32_t escapedLength = StrQuoteEscapeAlloc(count, &buffer);
  if (escapedLength < 0) {
    free(buffer);
    return false;
  }
  // An unchanged length means nothing was escaped and no quotes were added, so padding needs its
  // own pair: " lead" grows from 5 bytes to 7.
  const bool padded = IsBlankOrTab(value[0]) || IsBlankOrTab(value[length - 1]);
  if (escapedLength == count && padded) out.AppendChar('"');
  out.AppendBytes(escapedLength, buffer);
  if (escapedLength == count && padded) out.AppendChar('"');
  free(buffer);
  const int32_t expected = escapedLength + (escapedLength == count && padded ? 2 : 0);
  if (out.GetLength() != expected) {
    out.Empty();
    return false;
  }
  return true;
}

int32_t SplitConfigList(const char* text, CSZList& list) { return SplitInto(text, list); }

int32_t SplitConfigList(const char* text, CXSZList& list) { return SplitInto(text, list); }

bool JoinConfigList(const CSZList& list, bool quote, CStr& out) {
  CStr entry;
  for (int32_t index = 0; index < list.GetCount(); ++index) {
    const char* text = list.GetAt(index);
    if (index > 0) out.AppendChar(',');
    // The comma is already out, so an empty entry leaves ",," behind, which splitting drops.
    if (text == nullptr || *text == 0) continue;
    if (!quote) {
      out.Append(text);
      continue;
    }
    if (!EscapeConfigValue(text, entry)) return false;
    // An entry that escaping has already quoted starts with '"' and must not get a second pair;
    // Three,3 comes back unchanged and is wrapped here.
    const bool wrap = std::strchr(entry.GetTextOrEmpty(), ',') != nullptr &&
                      entry.GetTextOrEmpty()[0] != '"';
    if (wrap) out.AppendChar('"');
    out.AppendCStr(entry);
    if (wrap) out.AppendChar('"');
  }
  return true;
}
