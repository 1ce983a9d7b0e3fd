// Conversions between the ANSI code page (Windows-1252) and UTF-16, in place of Windows'
// MultiByteToWideChar and WideCharToMultiByte with CP_ACP.
//
// Interface: AnsiToUtf16 and Utf16ToAnsi, with the calling conventions of the Windows
// calls they replace:
//   - a count of -1 means "zero-terminated": the terminator is converted too and counted
//     in the result;
//   - a count of 0 or below -1, or a null input, is an error: the result is 0;
//   - an output capacity of 0 asks for the size the conversion needs (the output pointer
//     is not used and may be null);
//   - an output that is too small is an error: the result is 0 and nothing is written.
//   The result is otherwise the number of units written (char16_t or bytes).
//
// Mapping: the conversion is ICU's "windows-1252" converter. Every byte has a code point:
// the five bytes the code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 controls U+0081, U+008D, U+008F, U+0090, U+009D and back, as Windows does, so every
// byte string survives the round trip through UTF-16 unchanged.
//
// Security: characters the code page cannot represent become '?', one per code point (a
// lone surrogate too). There is deliberately no "best fit" folding (Windows would turn a
// full-width solidus or quote into '/' or '"'): a converted name must never gain a path
// separator or a quote that the wide text did not have.
//
// Thread-safe: each thread converts with its own converter.
#ifndef SHARED_PLATFORM_CODE_PAGE_H
#define SHARED_PLATFORM_CODE_PAGE_H

#include <cstdint>

// The ICU name of the code page the system calls "ANSI".
inline constexpr const char kAnsiCodePageName[] = "windows-1252";

// The byte Utf16ToAnsi writes for a character the code page does not have.
inline constexpr char kAnsiDefaultChar = '?';

int32_t AnsiToUtf16(const char* text, int32_t byteCount, char16_t* wide, int32_t wideCapacity);

int32_t Utf16ToAnsi(const char16_t* wide, int32_t wideCount, char* buffer, int32_t bufferSize);

#endif  // SHARED_PLATFORM_CODE_PAGE_H
