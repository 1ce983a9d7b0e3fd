// Small parsers that turn setting and header texts into booleans, numbers and extensions,
// heap copies of texts, and cursors that step through zero-terminated texts.
//
// Interface: ParseBool, ParseHex32, ParseIntWithCommas, ParseLongWithCommas,
// ParseFirstNumber, StrDupExtension, StrDup, StrDupAppend; StrSkipChars, StrSkipPrefix,
// StrSkipPrefixNoCase, StrSkipToDelimiterOutsideQuotes, StrSkipBracketed (declared in
// str_search.h).
//
// Security: inputs are settings, file names and header fields from mail. Numbers that do
// not fit saturate at the type's limits instead of overflowing; cursors never step past a
// text's terminating zero (a zero byte is in every character set, so a set test alone
// would walk over it).
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str_search.h"

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Optional "-", then decimal digits among which "," is skipped; stops at any other byte.
// The magnitude saturates at the limit of Number.
template <typename Number>
Number ParseWithCommas(const char* text) {
  using Magnitude = std::make_unsigned_t<Number>;
  if (text == nullptr) return 0;
  const bool negative = *text == '-';
  if (negative) ++text;
  const Magnitude limit = negative
                              ? static_cast<Magnitude>(std::numeric_limits<Number>::max()) + 1
                              : static_cast<Magnitude>(std::numeric_limits<Number>::max());
  Magnitude magnitude = 0;
  for (; *text != 0; ++text) {
    if (*text == ',') continue;
    if (!IsAsciiDigit(*text)) break;
    const Magnitude digit = static_cast<Magnitude>(*text - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<Number>(magnitude);
  if (magnitude == limit) return std::numeric_limits<Number>::min();
  return -static_cast<Number>(magnitude);
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// --- Parsers -----------------------------------------------------------------------

bool ParseBool(const char* text) {
  if (text == nullptr || *text == 0) return false;
  if (std::strtol(text, nullptr, 10) != 0) return true;
  char lowered[12];
  int length = 0;
  for (; length < 11 && text[length] != 0; ++length) {
    lowered[length] = static_cast<char>(AsciiToLower(static_cast<unsigned char>(text[length])));
  }
  lowered[length] = 0;
  return StartsWith(lowered, "y") || StartsWith(lowered, "true") || StartsWith(lowered, "on");
}

uint32_t ParseHex32(const char* text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  for (int digits = 0; digits < 8; ++digits) {
    const int digit = HexDigitValue(text[digits]);
    if (digit < 0) break;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

int32_t ParseIntWithCommas(const char* text) { return ParseWithCommas<int32_t>(text); }

long ParseLongWithCommas(const char* text) { return ParseWithCommas<long>(text); }

int32_t ParseFirstNumber(const char* text) {
  if (text == nullptr) return 0;
  while (*text != 0 && !IsAsciiDigit(*text)) ++text;
  if (*text == 0) return 0;
  return ParseIntWithCommas(text);
}

// The last "#" ends the name (a link's fragment); the extension is what follows the last
// "." before it and is only taken when it is at most 7 bytes long.
char* StrDupExtension(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  int32_t nameLength = static_cast<int32_t>(std::strlen(name));
  const char* hash = MemChrLast(name, nameLength, '#');
  if (hash != nullptr) nameLength = static_cast<int32_t>(hash - name);
  const char* dot = MemChrLast(name, nameLength, '.');
  if (dot == nullptr) return nullptr;
  const size_t extensionLength = static_cast<size_t>(name + nameLength - (dot + 1));
  if (extensionLength > 7) return nullptr;
  char* copy = static_cast<char*>(std::malloc(extensionLength + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, dot + 1, extensionLength);
  copy[extensionLength] = 0;
  return copy;
}

char* StrDup(const char* text) { return StrDupAppend(nullptr, text); }

char* StrDupAppend(char* owned, const char* text) {
  if (text == nullptr) return owned;
  const size_t ownedLength = owned != nullptr ? std::strlen(owned) : 0;
  const size_t textLength = std::strlen(text);
  char* joined = static_cast<char*>(std::realloc(owned, ownedLength + textLength + 1));
  if (joined == nullptr) return nullptr;
  std::memcpy(joined + ownedLength, text, textLength + 1);
  return joined;
}

// --- Text cursors ------------------------------------------------------------------

char* StrSkipChars(const char** cursor, const char* set) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  const char* position = *cursor;
  if (set != nullptr) {
    while (*position != 0 && std::strchr(set, *position) != nullptr) ++position;
  }
  *cursor = position;
  return const_cast<char*>(position);
}

namespace {

// Steps past `prefix` (its first `count` bytes, fewer when it is shorter) as long as the
// text continues with it; once, or as often as it repeats.
template <bool kIgnoreCase>
char* SkipPrefix(const char** cursor, int32_t count, const char* prefix, bool repeat) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  const char* position = *cursor;
  if (prefix != nullptr && count > 0) {
    // A prefix of n non-zero bytes can only equal n bytes of the text that lie before
    // its zero, so the cursor cannot step past the end of the text.
    const int32_t length = static_cast<int32_t>(strnlen(prefix, static_cast<size_t>(count)));
    if (length > 0) {
      do {
        const bool equal = kIgnoreCase ? AsciiStrEqualNoCaseN(position, prefix, length)
                                       : std::strncmp(position, prefix, length) == 0;
        if (!equal) break;
        position += length;
      } while (repeat);
    }
  }
  *cursor = position;
  return const_cast<char*>(position);
}

}  // namespace

char* StrSkipPrefix(const char** cursor, int32_t count, const char* prefix, bool repeat) {
  return SkipPrefix<false>(cursor, count, prefix, repeat);
}

char* StrSkipPrefixNoCase(const char** cursor, int32_t count, const char* prefix,
                          bool repeat) {
  return SkipPrefix<true>(cursor, count, prefix, repeat);
}

// A quote byte toggles "inside quotes" before it is looked at as a delimiter, so a byte
// that is both never ends the scan.
char* StrSkipToDelimiterOutsideQuotes(const char** cursor, const char* delimiters,
                                      const char* quotes) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  const char* position = *cursor;
  bool insideQuotes = false;
  for (; *position != 0; ++position) {
    if (quotes != nullptr && std::strchr(quotes, *position) != nullptr) {
      insideQuotes = !insideQuotes;
      continue;
    }
    if (!insideQuotes && delimiters != nullptr && std::strchr(delimiters, *position) != nullptr) {
      break;
    }
  }
  *cursor = position;
  return const_cast<char*>(position);
}

char* StrSkipBracketed(const char** cursor, char open, char close) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  const char* position = *cursor;
  while (open != 0 && *position == open) {
    ++position;
    while (*position != 0 && *position != close) ++position;
    if (*position != 0) ++position;
  }
  *cursor = position;
  return const_cast<char*>(position);
}
