// Safe header text: how values and header lines reach a response head without being
// able to end a line or the head early.
//
// Interface:
//   AppendHTTPFieldValue(out, count, value)  appends the first count bytes of the value
//       (up to its zero byte) with every CR, LF and NUL written as a blank;
//   AppendHTTPHeaderLines(out, count, text)  appends header lines, each ending CR LF: the
//       text is cut into lines at LF (a CR before it belongs to the line end); empty lines
//       are dropped; a line that is not a field line ("name:" with a token name) is
//       joined to the line before it with a blank, or dropped when there is none; CR and
//       NUL inside a line become blanks. Well-formed lines come out byte for byte.
//
// Security: this is the guard against response splitting. A value taken from a request,
// a stored message or a file name must reach a header through AppendHTTPFieldValue (or
// an equivalent), since once it sits inside a header text nobody can tell an injected
// "Set-Cookie:" line from a wanted one. AppendHTTPHeaderLines, which the response header
// applies to every multi-line text, keeps any text from ending the head early: no empty
// line, no bare CR, no line without a field name gets through.
#ifndef SHARED_WEB_HTTP_HEADER_FIELD_TEXT_H
#define SHARED_WEB_HTTP_HEADER_FIELD_TEXT_H

#include <cstdint>

class CStr;

void AppendHTTPFieldValue(CStr& out, int32_t count, const char* value);

void AppendHTTPHeaderLines(CStr& out, int32_t count, const char* text);

#endif  // SHARED_WEB_HTTP_HEADER_FIELD_TEXT_H
