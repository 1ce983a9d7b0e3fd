// URL percent-encoding (RFC 3986 style "%XX") of texts on their way into and out of HTTP
// requests, form fields and links.
//
// Interface: UrlDecodeInPlace (zero-terminated), UrlDecodeBytes (counted), UrlEncodeAlloc;
// CStr::UrlEncode (declared in str.h) replaces a string's content by its encoding.
// HexPairValue lives in hex_digits.h.
//
// Security: decoding may produce any byte, the zero byte included ("%00"); callers that
// treat the result as a zero-terminated text see it end there.
#ifndef SHARED_BASE_STRINGS_URL_ENCODE_H
#define SHARED_BASE_STRINGS_URL_ENCODE_H

#include <cstdint>

// In a zero-terminated text, "%" followed by two hexadecimal digits (either case) becomes
// the byte they encode; with plusAsSpace "+" becomes a space; any other "%" stays. Returns
// the new length (0 for null); a zero is written behind it.
int32_t UrlDecodeInPlace(char* text, bool plusAsSpace);

// The same over `count` bytes; the zero behind the result is written only when the result
// is shorter (a string's own terminator already stands behind an unchanged buffer).
int32_t UrlDecodeBytes(int32_t count, char* buffer, bool plusAsSpace);

// A new malloc'ed text of 3*count+32 bytes in which every byte that is not an ASCII letter
// or digit is written as "%" and two upper-case hexadecimal digits. Null when the
// allocation fails or the result could not be held in a 32-bit length. The caller frees it.
char* UrlEncodeAlloc(int32_t count, const char* bytes);

#endif  // SHARED_BASE_STRINGS_URL_ENCODE_H
