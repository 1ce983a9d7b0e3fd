// Parameters of a header value: the "; name=value" pairs that follow a media type
// ("multipart/form-data; boundary=x") or a disposition ("form-data; name="a"").
//
// Interface:
//   FindHeaderParameter(count, text, name, quoting, out)  reads the pairs in the count
//       bytes of text (the part after the type, or the whole value: whatever comes before
//       the first ";" is not a pair) and, for the first pair whose name equals name
//       (ASCII case ignored), sets out to its value and answers true; false, with out
//       emptied, when there is none.
//
// Values are tokens (up to the next ";", blank or tab) or quoted strings. A quoted string
// ends at the next double quote, or at the end of the text when none follows; the quotes
// are dropped. kBackslashEscapes reads "\x" inside quotes as x (RFC 9110 quoted-pair);
// kLiteralBackslash keeps backslashes, as browsers send them in multipart file names
// ("C:\dir\a.txt") without escaping. A ";" inside quotes belongs to the value, so a
// quoted value cannot inject a pair of its own.
#ifndef SHARED_WEB_HTTP_HEADER_PARAMETERS_H
#define SHARED_WEB_HTTP_HEADER_PARAMETERS_H

#include <cstdint>

class CStr;

enum class HeaderQuoting { kBackslashEscapes, kLiteralBackslash };

bool FindHeaderParameter(int32_t count, const char* text, const char* name,
                         HeaderQuoting quoting, CStr& out);

#endif  // SHARED_WEB_HTTP_HEADER_PARAMETERS_H
