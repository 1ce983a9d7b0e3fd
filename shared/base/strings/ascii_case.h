// ASCII-only case folding for the string routines.
//
// Interface: AsciiToUpper, AsciiToLower, AsciiEqualNoCase (one byte), AsciiMemEqualNoCase
// (counted bytes, binary-safe), AsciiStrEqualNoCaseN (zero-terminated, at most n bytes),
// AsciiStartsWithNoCase (a range of bytes begins with a zero-terminated word).
//
// "Ignoring case" in this library folds only A-Z and a-z, whatever the locale: bytes from
// 0x80 up are Windows-1252 letters whose case the C library would fold differently from
// one locale to the next, and matching results must not depend on the environment.
#ifndef SHARED_BASE_STRINGS_ASCII_CASE_H
#define SHARED_BASE_STRINGS_ASCII_CASE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

inline unsigned char AsciiToUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

inline unsigned char AsciiToLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline bool AsciiEqualNoCase(char a, char b) {
  return AsciiToUpper(static_cast<unsigned char>(a)) ==
         AsciiToUpper(static_cast<unsigned char>(b));
}

// Compares exactly `count` bytes ignoring case; zero bytes are ordinary bytes here.
inline bool AsciiMemEqualNoCase(const char* a, const char* b, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!AsciiEqualNoCase(a[i], b[i])) return false;
  }
  return true;
}

// strncasecmp(a, b, count) == 0 with ASCII folding: equal up to `count` bytes or up to a
// zero byte that both texts have at the same place.
inline bool AsciiStrEqualNoCaseN(const char* a, const char* b, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!AsciiEqualNoCase(a[i], b[i])) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// Whether the bytes [begin, end) begin with `word` ignoring case; never reads at or past
// end (an empty or reversed range begins with the empty word only).
inline bool AsciiStartsWithNoCase(const char* begin, const char* end, const char* word) {
  const size_t length = std::strlen(word);
  return end - begin >= static_cast<ptrdiff_t>(length) &&
         AsciiMemEqualNoCase(begin, word, static_cast<int32_t>(length));
}

#endif  // SHARED_BASE_STRINGS_ASCII_CASE_H
