// Escaping text for HTML and decoding entity references to UTF-8.
//
// Interface (the string is the output; each appends and returns the new length):
//   AppendHtmlEscaped(out, charsetId, count, data, spacesAsNbsp)
//   AppendHtmlEscapedBasic(out, text)
//   DecodeEntitiesToUtf8(out, data, count)
//   AppendCodePointAsUtf8(out, codePoint)
//
// The escapers leave an "&" alone where an entity reference already follows it, so text
// that is escaped twice does not show "&amp;lt;"; they escape the double quote, so their
// output is safe inside a double-quoted attribute as well as in element content.
//
// Security: the decoder writes only valid UTF-8 (U+FFFD for surrogates and numbers beyond
// U+10FFFF), and no scan reads past its count.
#ifndef SHARED_EMAIL_HTML_HTML_ESCAPE_H
#define SHARED_EMAIL_HTML_HTML_ESCAPE_H

#include <cstdint>

#include "shared/base/strings/str.h"

// Escapes `count` bytes: bytes below 160 (every byte when charsetId is UTF-8) keep their
// value except the space ("&nbsp;" with spacesAsNbsp), '"', '<', '>' and a bare "&";
// bytes from 160 up in another charset become their named entity ("&eacute;").
int32_t AppendHtmlEscaped(CStr& out, int32_t charsetId, int32_t count, const char* data,
                          bool spacesAsNbsp);

// Escapes '"', '<', '>' and a bare "&" of a zero-terminated text; all other bytes stay.
int32_t AppendHtmlEscapedBasic(CStr& out, const char* text);

// Copies `count` bytes with "&#<decimal>;" and the table's named references ("&eacute;")
// decoded to UTF-8; everything else, malformed references included, stays as it is.
int32_t DecodeEntitiesToUtf8(CStr& out, const char* data, int32_t count);

// One code point as UTF-8 (one to four bytes).
int32_t AppendCodePointAsUtf8(CStr& out, uint32_t codePoint);

#endif  // SHARED_EMAIL_HTML_HTML_ESCAPE_H
