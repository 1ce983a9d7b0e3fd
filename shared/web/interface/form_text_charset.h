// Text of a form between the charset of its page and Unicode. A browser posts a form's
// fields in the charset of the page the form is on (a page labelled ISO-8859-1 or
// US-ASCII in windows-1252, as the HTML standard has every browser do) and writes every
// character that charset lacks as a decimal numeric character reference ("&#1055;").
//
// Interface:
//   DecodePostedText(text, pageCharset, out): out = the posted text as UTF-8: its bytes
//     read in the page's charset (a MIME name, as the area's encoding), then every
//     "&#<decimal>;" or "&#x<hex>;" of a character that charset cannot hold decoded. A
//     reference of a character the charset holds stays as it was typed: the browser
//     would have sent that character's byte, so the user typed the reference. A UTF-8
//     page's text is taken as it stands (its browser sends every character); an unknown
//     charset counts as windows-1252.
//   EncodeUtf8InCharset(utf8, charset, out) -> whether every character fits: out = the
//     text in the charset (a MIME name), for UTF-8 and the single-byte charsets of the
//     code tables. A charset named ISO-8859-n or US-ASCII holds what its name says, not
//     the windows code page its table reads: the bytes 0x80-0x9F carry no character of
//     another code page there, so a text in it means the same to every reader. false for
//     a character that does not fit and for any other charset (out is then undefined).
//
// Security: references never produce a character below U+0080 (a posted "&#13;" stays
// text, so no reference can put a line break into a header line), and never a surrogate
// or a value beyond U+10FFFF; a stray byte of a UTF-8 page stays as it was sent.
#ifndef SHARED_WEB_INTERFACE_FORM_TEXT_CHARSET_H
#define SHARED_WEB_INTERFACE_FORM_TEXT_CHARSET_H

#include "shared/base/strings/str.h"

void DecodePostedText(const char* text, const char* pageCharset, CStr& out);
bool EncodeUtf8InCharset(const CStr& utf8, const char* charset, CStr& out);

#endif  // SHARED_WEB_INTERFACE_FORM_TEXT_CHARSET_H
