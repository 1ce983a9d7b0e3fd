// Splitting and tokenising into string lists: SplitStringInto and StrTokR (str_split.h),
// and CStr::SplitByString, SplitByStringNoCase, Tokenize, TokenizeInto (str.h).
//
// The CStr members split the counted bytes of the string (separators are found with the
// binary-safe searches); each piece is stored as a zero-terminated heap copy, so a piece
// that holds a zero byte is read as far as that byte. When a copy cannot be allocated
// the members that make a new list answer null rather than a list with pieces missing.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/str_split.h"

namespace {

// Appends a zero-terminated copy of the count bytes; with unquote, the copy is first
// unquoted and unescaped. False when memory runs out.
bool AddPiece(CSZList* list, const char* bytes, int32_t count, bool unquote) {
  if (count < 0) return false;
  char* piece = static_cast<char*>(malloc(static_cast<size_t>(count) + 1));
  if (piece == nullptr) return false;
  if (count > 0) std::memcpy(piece, bytes, static_cast<size_t>(count));
  if (unquote) count = StrUnquoteUnescape(count, piece);
  piece[count] = 0;
  return list->AddOwned(&piece) >= 0;
}

using MemSearch = char* (*)(const char* buffer, int32_t count, const char* pattern,
                            int32_t patternLength);

// The pieces between occurrences of separator; the last one only when it is not empty
// or keepEmptyLast is set. Null when memory runs out.
std::unique_ptr<CSZList> SplitBytes(const char* bytes, int32_t count, const char* separator,
                                    int32_t initialCapacity, MemSearch search,
                                    bool keepEmptyLast) {
  auto list = std::make_unique<CSZList>(initialCapacity > 0 ? initialCapacity : 0);
  int32_t separatorLength = static_cast<int32_t>(std::strlen(separator));
  int32_t position = 0;
  while (const char* hit = search(bytes + position, count - position, separator,
                                  separatorLength)) {
    int32_t pieceLength = static_cast<int32_t>(hit - bytes) - position;
    if (!AddPiece(list.get(), bytes + position, pieceLength, false)) return nullptr;
    position += pieceLength + separatorLength;
  }
  if (position < count || keepEmptyLast) {
    if (!AddPiece(list.get(), bytes + position, count - position, false)) return nullptr;
  }
  return list;
}

bool IsDelimiter(char c, const char* delimiters) { return c != 0 && IsSetMember(c, delimiters); }

}  // namespace

bool SplitStringInto(const char* text, const char* separator, CSZList* list) {
  if (text == nullptr || *text == 0 || separator == nullptr || *separator == 0 ||
      list == nullptr) {
    return false;
  }
  size_t separatorLength = std::strlen(separator);
  const char* position = text;
  while (const char* hit = std::strstr(position, separator)) {
    if (hit > position &&
        !AddPiece(list, position, static_cast<int32_t>(hit - position), false)) {
      return false;
    }
    position = hit + separatorLength;
  }
  if (*position != 0 &&
      !AddPiece(list, position, static_cast<int32_t>(std::strlen(position)), false)) {
    return false;
  }
  return true;
}

char* StrTokR(char* text, const char* delimiters, char** context) {
  char* cursor = (context != nullptr && *context != nullptr) ? *context : text;
  if (cursor == nullptr) return nullptr;
  while (IsDelimiter(*cursor, delimiters)) ++cursor;
  if (*cursor == 0) {
    if (context != nullptr) *context = cursor;
    return nullptr;
  }
  char* token = cursor;
  while (*cursor != 0 && !IsDelimiter(*cursor, delimiters)) ++cursor;
  if (*cursor != 0) *cursor++ = 0;
  if (context != nullptr) *context = cursor;
  return token;
}

// --- CStr members ---------------------------------------------------------------------------

std::unique_ptr<CSZList> CStr::SplitByString(const char* separator,
                                             int32_t initialCapacity) const {
  if (data == nullptr || length == 0 || separator == nullptr || *separator == 0) {
    return nullptr;
  }
  return SplitBytes(data, length, separator, initialCapacity, MemFind, false);
}

std::unique_ptr<CSZList> CStr::SplitByStringNoCase(const char* separator,
                                                   int32_t initialCapacity) const {
  if (separator == nullptr || *separator == 0) return nullptr;
  return SplitBytes(GetTextOrEmpty(), length, separator, initialCapacity, MemFindNoCase, true);
}

std::unique_ptr<CSZList> CStr::Tokenize(const char* delimiters, int32_t initialCapacity,
                                        const char* quotes, bool stripQuotes,
                                        bool matchedQuotes, bool keepEmpty) const {
  if (data == nullptr || length == 0 || delimiters == nullptr || *delimiters == 0) {
    return nullptr;
  }
  auto list = std::make_unique<CSZList>(initialCapacity > 0 ? initialCapacity : 0);
  if (TokenizeInto(*list, delimiters, quotes, stripQuotes, matchedQuotes, keepEmpty) < 0) {
    return nullptr;
  }
  return list;
}

int32_t CStr::TokenizeInto(CSZList& list, const char* delimiters, const char* quotes,
                           bool stripQuotes, bool matchedQuotes, bool keepEmpty) const {
  if (data == nullptr || length == 0 || delimiters == nullptr || *delimiters == 0) return 0;
  bool useQuotes = quotes != nullptr && *quotes != 0;
  int32_t added = 0;
  int32_t pieceStart = 0;
  bool pieceQuoted = false;
  bool inQuotes = false;
  char openingQuote = 0;

  auto addPiece = [&](int32_t end, bool unquote) {
    int32_t pieceLength = end - pieceStart;
    if (pieceLength == 0 && !keepEmpty) return true;
    if (!AddPiece(&list, data + pieceStart, pieceLength, unquote)) return false;
    ++added;
    return true;
  };

  for (int32_t i = 0; i < length; ++i) {
    char c = data[i];
    if (inQuotes) {
      bool closes = matchedQuotes ? c == openingQuote : IsSetMember(c, quotes);
      if (closes && !(i > 0 && data[i - 1] == '\\')) inQuotes = false;
    } else if (IsSetMember(c, delimiters)) {
      if (!addPiece(i, stripQuotes && pieceQuoted)) return -1;
      pieceStart = i + 1;
      pieceQuoted = false;
    } else if (useQuotes && IsSetMember(c, quotes)) {
      inQuotes = true;
      openingQuote = c;
      pieceQuoted = true;
    }
  }
  if (!addPiece(length, stripQuotes)) return -1;
  return added;
}
