// CStr's search members: they run the buffer searches of str_search.h over the string's
// bytes and return pointers into them (null when the string has no buffer), plus the
// comparisons against word lists used to read setting values.
//
// Interface: CStr::Find, FindText, FindTextNoCase, FindNoCase, FindStr, FindWord,
// EqualsWithOptionalTrailer, IndexInWordList, ParseWordFlags (declared in str.h).
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

// The bytes at which ParseWordFlags splits a flag list such as "read|write, delete".
constexpr char kWordFlagDelimiters[] = "+,.-_|& ;:()\"";

// Bit i+1 stands for word i, so at most 31 words have a bit.
constexpr int32_t kMaxFlagWords = 31;

bool BytesEqualWordNoCase(const char* bytes, int32_t count, const char* word) {
  return word != nullptr && std::strlen(word) == static_cast<size_t>(count) &&
         AsciiMemEqualNoCase(bytes, word, count);
}

bool IsWordFlagDelimiter(char c) {
  return c == 0 || std::strchr(kWordFlagDelimiters, c) != nullptr;
}

}  // namespace

char* CStr::Find(const char* text) const {
  if (data == nullptr || text == nullptr) return nullptr;
  return std::strstr(data, text);
}

char* CStr::FindHeaderEnd() const { return FindHeaderBodySeparator(data, length); }

char* CStr::FindText(const char* text) const {
  if (data == nullptr || text == nullptr) return nullptr;
  return MemFind(data, length, text, static_cast<int32_t>(std::strlen(text)));
}

char* CStr::FindTextNoCase(const char* text) const {
  if (data == nullptr || text == nullptr) return nullptr;
  return MemFindNoCase(data, length, text, static_cast<int32_t>(std::strlen(text)));
}

char* CStr::FindNoCase(const char* text) const { return FindTextNoCase(text); }

char* CStr::FindStr(const CStr& other) const {
  if (data == nullptr) return nullptr;
  return MemFind(data, length, other.data, other.length);
}

char* CStr::FindWord(const char* word, bool caseSensitive, const char* delimiters) const {
  if (data == nullptr || word == nullptr) return nullptr;
  return MemFindWord(data, length, word, static_cast<int32_t>(std::strlen(word)),
                     caseSensitive, delimiters);
}

// True for "text", "text" + trailer, or the string + trailer == "text" (so "name" and
// "name." or "dir" and "dir/" are taken as the same); compared exactly.
bool CStr::EqualsWithOptionalTrailer(const char* text, char trailer) const {
  if (data == nullptr || length <= 0 || text == nullptr || *text == 0) return false;
  const size_t ownLength = static_cast<size_t>(length);
  const size_t textLength = std::strlen(text);
  if (ownLength == textLength) return std::memcmp(data, text, ownLength) == 0;
  if (ownLength == textLength + 1) {
    return data[textLength] == trailer && std::memcmp(data, text, textLength) == 0;
  }
  if (textLength == ownLength + 1) {
    return text[ownLength] == trailer && std::memcmp(data, text, ownLength) == 0;
  }
  return false;
}

int32_t CStr::IndexInWordList(int32_t count, const char* const* words) const {
  if (data == nullptr || length <= 0 || words == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (BytesEqualWordNoCase(data, length, words[i])) return i;
  }
  return 0;
}

uint32_t CStr::ParseWordFlags(int32_t count, const char* const* words) const {
  if (data == nullptr || length <= 0) return 0;
  if (BytesEqualWordNoCase(data, length, "All")) return 0xFFFFFF;
  if (BytesEqualWordNoCase(data, length, "None")) return 0;
  if (words == nullptr) return 0;
  const int32_t wordCount = count < kMaxFlagWords ? count : kMaxFlagWords;
  uint32_t flags = 0;
  const char* end = data + length;
  const char* pieceStart = data;
  while (pieceStart < end) {
    const char* pieceEnd = pieceStart;
    while (pieceEnd < end && !IsWordFlagDelimiter(*pieceEnd)) ++pieceEnd;
    const int32_t pieceLength = static_cast<int32_t>(pieceEnd - pieceStart);
    if (pieceLength > 0) {
      for (int32_t i = 0; i < wordCount; ++i) {
        if (BytesEqualWordNoCase(pieceStart, pieceLength, words[i])) flags |= 1u << (i + 1);
      }
    }
    pieceStart = pieceEnd + 1;
  }
  return flags;
}
