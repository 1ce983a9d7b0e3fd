// AppendUtf16LeBytes: text of the ANSI code page appended as UTF-16LE bytes, the form
// of names in binary protocol messages (NTLM).
//
// Interface: AppendUtf16LeBytes(length, text, out) -> false (out unchanged) when the
// text cannot be converted; an empty text appends nothing.
#ifndef SHARED_BASE_STRINGS_UTF16LE_BYTES_H
#define SHARED_BASE_STRINGS_UTF16LE_BYTES_H

#include <cstdint>

class CStr;

bool AppendUtf16LeBytes(int32_t length, const char* text, CStr& out);

#endif  // SHARED_BASE_STRINGS_UTF16LE_BYTES_H
