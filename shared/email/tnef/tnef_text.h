// Text values of TNEF (MAPI) properties in the ANSI code page (Windows-1252), from the
// form in which the TNEF library hands them over.
//
// Interface:
//   TnefString8Text(data, size, text)          8-bit text (type 0x001E): the bytes up to
//       the first zero, never past size;
//   TnefUnicodeText(libraryText, size, text)   Unicode text (type 0x001F): see below;
//   each answers false (and text is left empty) when there is no value to give.
//
// Unicode values: the library replaces the UTF-16LE bytes of a Unicode property by a
// zero-terminated text in which every UTF-16 code unit up to the first zero unit is
// encoded on its own as one UTF-8 sequence (surrogates too, unpaired or not), and keeps
// the original byte count as the value's size. The code units are read back from that;
// a value of an even byte count without unpaired surrogates is UTF-16 and is converted
// to Windows-1252 through ICU ('?' for characters the code page lacks); any other value
// is not UTF-16 and its bytes stay as they were, up to their first zero byte (the odd
// last byte of an odd count is already dropped by the library).
#ifndef SHARED_EMAIL_TNEF_TNEF_TEXT_H
#define SHARED_EMAIL_TNEF_TNEF_TEXT_H

#include <cstdint>

#include "shared/base/strings/str.h"

bool TnefString8Text(const unsigned char* data, int32_t size, CStr& text);
bool TnefUnicodeText(const unsigned char* libraryText, int32_t size, CStr& text);

#endif  // SHARED_EMAIL_TNEF_TNEF_TEXT_H
