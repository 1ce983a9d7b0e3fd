// Hexadecimal digits for the percent, quoted-printable and entity codings.
//
// Interface: IsHexDigit and HexDigitValue (either case), UpperHexDigitValue (0-9 and A-F only: a lower-case
// letter is no digit, for the decoders that must tell "=3d" from "=3D"), HexPairValue (the
// byte two digits of either case encode) and UpperHexDigit (0-15 to '0'-'F').
#ifndef SHARED_BASE_STRINGS_HEX_DIGITS_H
#define SHARED_BASE_STRINGS_HEX_DIGITS_H

#include "shared/base/strings/ascii_case.h"

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// 0-15 for 0-9 and A-F; -1 for every other byte, lower-case a-f included.
inline int UpperHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 0-15 for 0-9, A-F and a-f; -1 for every other byte.
inline int HexDigitValue(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return UpperHexDigitValue(c);
}

// The byte encoded by two hexadecimal digits of either case; a byte that is no digit counts
// as 0 (callers check the digits first).
inline unsigned char HexPairValue(char high, char low) {
  auto value = [](char c) {
    int digit = UpperHexDigitValue(static_cast<char>(AsciiToUpper(static_cast<unsigned char>(c))));
    return digit < 0 ? 0 : digit;
  };
  return static_cast<unsigned char>(value(high) << 4 | value(low));
}

inline char UpperHexDigit(int value) { return "0123456789ABCDEF"[value & 15]; }

#endif  // SHARED_BASE_STRINGS_HEX_DIGITS_H
