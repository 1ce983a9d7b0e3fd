// ParseMultipartBoundary: the boundary of a "multipart/form-data" request body, read from
// the value of its Content-Type header.
//
// Interface:
//   ParseMultipartBoundary(value, out)  when the value's media type is
//       "multipart/form-data" (ASCII case ignored) and one of its parameters is
//       "boundary" with a usable value, sets out to that value and answers true;
//       otherwise leaves out as it was and answers false.
//
// The value may be a token or a quoted string (RFC 9110): the quotes are removed and a
// backslash inside them keeps the character after it. The media type must stand alone
// ("multipart/form-data-x" is another type); parameters may come in any order and with
// blanks around ";" and "=".
//
// Security: the boundary becomes a search pattern over the whole body, so only a
// non-empty value of at most kMaxMultipartBoundary printable ASCII characters (RFC 2046
// allows 70) is accepted; CR, LF and other control bytes never are.
#ifndef SHARED_WEB_HTTP_MULTIPART_BOUNDARY_H
#define SHARED_WEB_HTTP_MULTIPART_BOUNDARY_H

#include <cstdint>

class CStr;

inline constexpr int32_t kMaxMultipartBoundary = 200;

bool ParseMultipartBoundary(const char* contentTypeValue, CStr& out);

#endif  // SHARED_WEB_HTTP_MULTIPART_BOUNDARY_H
