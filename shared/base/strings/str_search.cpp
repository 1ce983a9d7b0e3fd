// Byte and pattern searches over counted buffers and zero-terminated texts, quick search,
// whole-word search, search that skips filler bytes, the header/body separator, counting
// and byte classification.
//
// Interface: see str_search.h (byte searches, pattern searches, counting and
// classification). Wildcard matching lives in wildcard_match.cpp, parsers and cursors in
// text_parsers.cpp.
//
// Security: these routines read mail, headers and network input. Every search stays
// inside the bytes it was given (a counted buffer is never read at or past its end, a
// zero-terminated text never past its zero), takes time bounded by the product of the
// two lengths at worst, and allocates nothing.
#include "shared/base/strings/str_search.h"

#include <cstdint>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/char_set.h"

namespace {

bool IsSearchable(const char* buffer, int32_t count, const char* pattern,
                  int32_t patternLength) {
  return buffer != nullptr && pattern != nullptr && patternLength > 0 &&
         patternLength <= count;
}

bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Sixteen bytes compared at once (the compiler's vector type: SSE2, NEON or plain code).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

}  // namespace

// --- Byte searches -----------------------------------------------------------------

char* MemChr(const char* buffer, int32_t count, char c) {
  if (buffer == nullptr || count <= 0) return nullptr;
  return static_cast<char*>(const_cast<void*>(std::memchr(buffer, c, count)));
}

char* MemChrLast(const char* buffer, int32_t count, char c) {
  if (buffer == nullptr) return nullptr;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (buffer[i] == c) return const_cast<char*>(buffer + i);
  }
  return nullptr;
}

char* MemChrNoCase(const char* buffer, int32_t count, char c) {
  if (buffer == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (AsciiEqualNoCase(buffer[i], c)) return const_cast<char*>(buffer + i);
  }
  return nullptr;
}

char* StrChrNoCase(const char* text, char c) {
  if (text == nullptr) return nullptr;
  for (const char* position = text; *position != 0; ++position) {
    if (AsciiEqualNoCase(*position, c)) return const_cast<char*>(position);
  }
  return nullptr;
}

char* StrFindLastChar(const char* text, char c) {
  if (text == nullptr) return nullptr;
  return MemChrLast(text, static_cast<int32_t>(std::strlen(text)), c);
}

// --- Pattern searches --------------------------------------------------------------

char* MemFind(const char* buffer, int32_t count, const char* pattern, int32_t patternLength) {
  if (!IsSearchable(buffer, count, pattern, patternLength)) return nullptr;
  // Sixteen starts at a time are judged by the pattern's first and last byte, and only
  // those that match both are compared: a header of millions of short lines holds a line
  // break every few bytes, which a search led by its first byte alone stops at each time.
  // Where the pair keeps matching without the pattern (a hostile run made for it), the
  // library's search takes over, so that the work stays linear.
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
  const Bytes16 first = Bytes16{} + static_cast<unsigned char>(pattern[0]);
  const Bytes16 last = Bytes16{} + static_cast<unsigned char>(pattern[patternLength - 1]);
  int32_t at = 0;
  int32_t misses = 0;
  for (; count - at >= 15 + patternLength && misses <= at / 16 + 64; at += 16) {
    Bytes16 heads;
    Bytes16 tails;
    std::memcpy(&heads, bytes + at, sizeof heads);
    std::memcpy(&tails, bytes + at + patternLength - 1, sizeof tails);
    const Bytes16 pairs = (heads == first) & (tails == last);
    uint64_t halves[2];
    std::memcpy(halves, &pairs, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (int lane = 0; lane < 16; ++lane) {
      if (pairs[lane] == 0) continue;
      if (std::memcmp(bytes + at + lane, pattern, static_cast<size_t>(patternLength)) == 0) {
        return const_cast<char*>(buffer + at + lane);
      }
      ++misses;
    }
  }
  return static_cast<char*>(
      memmem(buffer + at, static_cast<size_t>(count - at), pattern, static_cast<size_t>(patternLength)));
}

char* MemFindNoCase(const char* buffer, int32_t count, const char* pattern,
                    int32_t patternLength) {
  if (!IsSearchable(buffer, count, pattern, patternLength)) return nullptr;
  const unsigned char first = AsciiToUpper(static_cast<unsigned char>(pattern[0]));
  for (int32_t start = 0; start <= count - patternLength; ++start) {
    if (AsciiToUpper(static_cast<unsigned char>(buffer[start])) == first &&
        AsciiMemEqualNoCase(buffer + start + 1, pattern + 1, patternLength - 1)) {
      return const_cast<char*>(buffer + start);
    }
  }
  return nullptr;
}

char* StrFindNoCaseN(const char* text, const char* pattern, int32_t patternLength) {
  if (text == nullptr || pattern == nullptr || patternLength < 0) return nullptr;
  // Like strstr, an empty pattern is found at the start of the text.
  if (patternLength == 0) return const_cast<char*>(text);
  for (const char* position = text; *position != 0; ++position) {
    if (AsciiEqualNoCase(*position, pattern[0]) &&
        AsciiStrEqualNoCaseN(position, pattern, patternLength)) {
      return const_cast<char*>(position);
    }
  }
  return nullptr;
}

char* StrFindNoCaseForwarder(const char* text, const char* pattern) {
  if (pattern == nullptr) return nullptr;
  return StrFindNoCaseN(text, pattern, static_cast<int32_t>(std::strlen(pattern)));
}

char* StrFind(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *text == 0) return nullptr;
  return const_cast<char*>(std::strstr(text, pattern));
}

char* MemFindLast(const char* buffer, int32_t count, const char* pattern,
                  int32_t patternLength) {
  if (!IsSearchable(buffer, count, pattern, patternLength)) return nullptr;
  for (int32_t start = count - patternLength; start >= 0; --start) {
    if (buffer[start] == pattern[0] &&
        std::memcmp(buffer + start, pattern, patternLength) == 0) {
      return const_cast<char*>(buffer + start);
    }
  }
  return nullptr;
}

char* MemFindLastNoCase(const char* buffer, int32_t count, const char* pattern,
                        int32_t patternLength) {
  if (!IsSearchable(buffer, count, pattern, patternLength)) return nullptr;
  for (int32_t start = count - patternLength; start >= 0; --start) {
    if (AsciiMemEqualNoCase(buffer + start, pattern, patternLength)) {
      return const_cast<char*>(buffer + start);
    }
  }
  return nullptr;
}

// --- Quick search (Sunday) ----------------------------------------------------------
// The shift for the byte just behind the window is the distance from that byte's last
// place in the pattern to the pattern's end, plus one; a byte that is not in the pattern
// moves the window entirely past itself (m+1).

void SundayShiftTable(const char* pattern, int32_t patternLength, int32_t* table) {
  for (int i = 0; i < 256; ++i) table[i] = patternLength + 1;
  for (int32_t j = 0; j < patternLength; ++j) {
    table[static_cast<unsigned char>(pattern[j])] = patternLength - j;
  }
}

void SundayShiftTableNoCase(const char* pattern, int32_t patternLength, int32_t* table) {
  for (int i = 0; i < 256; ++i) table[i] = patternLength + 1;
  for (int32_t j = 0; j < patternLength; ++j) {
    table[AsciiToUpper(static_cast<unsigned char>(pattern[j]))] = patternLength - j;
  }
}

namespace {

// The shared loop of both quick searches; `table` must have been built for this pattern
// by the matching SundayShiftTable function.
template <bool kIgnoreCase>
char* SundayLoop(const char* buffer, int32_t count, const char* pattern, int32_t patternLength,
                 const int32_t* table) {
  int32_t start = 0;
  while (start <= count - patternLength) {
    const bool equal = kIgnoreCase
                           ? AsciiMemEqualNoCase(buffer + start, pattern, patternLength)
                           : std::memcmp(buffer + start, pattern, patternLength) == 0;
    if (equal) return const_cast<char*>(buffer + start);
    if (start + patternLength >= count) break;  // the last window: no byte behind it
    unsigned char next = static_cast<unsigned char>(buffer[start + patternLength]);
    if (kIgnoreCase) next = AsciiToUpper(next);
    start += table[next];
  }
  return nullptr;
}

}  // namespace

char* SundayFind(const char* buffer, int32_t count, const char* pattern, int32_t patternLength,
                 const int32_t* table) {
  if (!IsSearchable(buffer, count, pattern, patternLength)) return nullptr;
  int32_t ownTable[256];
  if (table == nullptr) {
    SundayShiftTable(pattern, patternLength, ownTable);
    table = ownTable;
  }
  return SundayLoop<false>(buffer, count, pattern, patternLength, table);
}

char* SundayFindNoCase(const char* buffer, int32_t count, const char* pattern,
                       int32_t patternLength, const int32_t* table) {
  if (!IsSearchable(buffer, count, pattern, patternLength)) return nullptr;
  int32_t ownTable[256];
  if (table == nullptr) {
    SundayShiftTableNoCase(pattern, patternLength, ownTable);
    table = ownTable;
  }
  return SundayLoop<true>(buffer, count, pattern, patternLength, table);
}

// --- Whole-word search --------------------------------------------------------------

// Long buffers use the quick search with one table for every restart; short ones the
// plain search, whose set-up costs nothing. A hit counts when a delimiter, a zero byte or
// the buffer's edge lies on both sides of it. After a rejected hit the search goes on one
// byte further, so a word that itself holds delimiter bytes is not missed when an earlier,
// rejected hit overlaps it.
char* MemFindWord(const char* buffer, int32_t count, const char* word, int32_t wordLength,
                  bool caseSensitive, const char* delimiters) {
  if (!IsSearchable(buffer, count, word, wordLength)) return nullptr;
  const bool quick = count >= 1024;
  int32_t table[256];
  if (quick) {
    if (caseSensitive) {
      SundayShiftTable(word, wordLength, table);
    } else {
      SundayShiftTableNoCase(word, wordLength, table);
    }
  }
  const char* end = buffer + count;
  const char* from = buffer;
  while (end - from >= wordLength) {
    const int32_t rest = static_cast<int32_t>(end - from);
    const char* hit;
    if (quick) {
      hit = caseSensitive ? SundayFind(from, rest, word, wordLength, table)
                          : SundayFindNoCase(from, rest, word, wordLength, table);
    } else {
      hit = caseSensitive ? MemFind(from, rest, word, wordLength)
                          : MemFindNoCase(from, rest, word, wordLength);
    }
    if (hit == nullptr) return nullptr;
    const char* behind = hit + wordLength;
    const bool startsWord = hit == buffer || IsSetMember(hit[-1], delimiters);
    const bool endsWord = behind == end || IsSetMember(*behind, delimiters);
    if (startsWord && endsWord) return const_cast<char*>(hit);
    from = hit + 1;
  }
  return nullptr;
}

// --- Search that skips filler bytes ---------------------------------------------------

namespace {

const char* SkipFillerInText(const char* text, const char* ignoreSet) {
  if (ignoreSet == nullptr) return text;
  while (*text != 0 && std::strchr(ignoreSet, *text) != nullptr) ++text;
  return text;
}

const char* SkipFillerInPhrase(const char* phrase, const char* phraseEnd,
                               const char* ignoreSet) {
  if (ignoreSet == nullptr) return phrase;
  while (phrase < phraseEnd && std::strchr(ignoreSet, *phrase) != nullptr) ++phrase;
  return phrase;
}

// The phrase is [phrase, phraseEnd). An attempt starts at a text byte equal to the
// phrase's first byte (which is compared even when it is filler); before every further
// comparison filler is skipped on both sides. A failed attempt is retried from the byte
// after its start, so an occurrence that overlaps a failed attempt is still found.
char* FindIgnoringFiller(const char* text, const char* phrase, const char* phraseEnd,
                         const char* ignoreSet) {
  if (text == nullptr || phrase == nullptr || phrase >= phraseEnd) return nullptr;
  for (const char* start = text; *start != 0; ++start) {
    if (!AsciiEqualNoCase(*start, *phrase)) continue;
    const char* textPosition = start + 1;
    const char* phrasePosition = phrase + 1;
    for (;;) {
      phrasePosition = SkipFillerInPhrase(phrasePosition, phraseEnd, ignoreSet);
      if (phrasePosition == phraseEnd) return const_cast<char*>(start);
      textPosition = SkipFillerInText(textPosition, ignoreSet);
      if (*textPosition == 0) return nullptr;  // no later start can get further
      if (!AsciiEqualNoCase(*textPosition, *phrasePosition)) break;
      ++textPosition;
      ++phrasePosition;
    }
  }
  return nullptr;
}

}  // namespace

char* StrFindIgnoringChars(const char* text, const char* phrase, const char* ignoreSet) {
  if (phrase == nullptr) return nullptr;
  return FindIgnoringFiller(text, phrase, phrase + std::strlen(phrase), ignoreSet);
}

char* StrFindIgnoringCharsChecked(const char* text, const char* phrase, const char* ignoreSet) {
  if (text == nullptr || phrase == nullptr) return nullptr;
  return StrFindIgnoringChars(text, phrase, ignoreSet);
}

char* StrFindTrimmedIgnoringChars(const char* text, const char* phrase, const char* ignoreSet) {
  if (text == nullptr || phrase == nullptr) return nullptr;
  const char* begin = phrase;
  const char* end = phrase + std::strlen(phrase);
  begin = SkipFillerInPhrase(begin, end, ignoreSet);
  while (end > begin && ignoreSet != nullptr && std::strchr(ignoreSet, end[-1]) != nullptr) {
    --end;
  }
  return FindIgnoringFiller(text, begin, end, ignoreSet);
}

// --- Header/body separator ----------------------------------------------------------

// A CR LF CR LF only counts when at least two bytes follow it; otherwise (and when there
// is none) the first LF LF is taken, which a CR LF message does not contain.
char* FindHeaderBodySeparator(const char* buffer, int32_t count) {
  if (buffer == nullptr || count < 2) return nullptr;
  if (buffer[0] == '\r' && buffer[1] == '\n') return const_cast<char*>(buffer);
  char* crlf = MemFind(buffer, count, "\r\n\r\n", 4);
  if (crlf != nullptr && (crlf - buffer) + 4 < count - 1) return crlf;
  return MemFind(buffer, count, "\n\n", 2);
}

// --- Counting and classification ---------------------------------------------------

int32_t MemCountAnyOf(const char* buffer, int32_t count, const char* set, int32_t maximum) {
  if (buffer == nullptr) return 0;
  int32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (maximum >= 0 && found >= maximum) break;
    if (IsSetMember(buffer[i], set)) ++found;
  }
  return found;
}

int32_t StrCountAnyOf(const char* text, const char* set, int32_t maximum) {
  if (text == nullptr) return 0;
  return MemCountAnyOf(text, static_cast<int32_t>(std::strlen(text)), set, maximum);
}

int32_t MemCountOccurrences(const char* buffer, int32_t count, const char* pattern,
                            int32_t patternLength, int32_t maximum) {
  if (!IsSearchable(buffer, count, pattern, patternLength)) return 0;
  const char* end = buffer + count;
  const char* from = buffer;
  int32_t found = 0;
  while (maximum < 0 || found < maximum) {
    const char* hit = MemFind(from, static_cast<int32_t>(end - from), pattern, patternLength);
    if (hit == nullptr) break;
    ++found;
    from = hit + 1;
  }
  return found;
}

bool StrHasDigit(const char* text) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    if (IsAsciiDigit(static_cast<unsigned char>(*text))) return true;
  }
  return false;
}

int32_t StrCharClasses(const char* text) {
  if (text == nullptr) return 0;
  int32_t classes = 0;
  for (; *text != 0; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (IsAsciiAlpha(c)) {
      classes |= 1;
    } else if (IsAsciiDigit(c)) {
      classes |= 2;
    } else {
      classes |= 4;
    }
    if (classes == 3 || classes == 6) break;
  }
  return classes;
}

bool IsAsciiAlnum(int c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }

bool IsAsciiAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int32_t StrCommonPrefixLength(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  int32_t length = 0;
  while (a[length] != 0 && a[length] == b[length]) ++length;
  return length;
}

int32_t StrCommonPrefixLengthNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  int32_t length = 0;
  while (a[length] != 0 && AsciiEqualNoCase(a[length], b[length])) ++length;
  return length;
}
