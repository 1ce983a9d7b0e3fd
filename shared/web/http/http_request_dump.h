// The request dump of the HTTP server: when switched on, every complete request is
// written to one file ("./httprequest.txt", holding only the last request) for
// debugging, with its credentials masked.
//
// Interface:
//   MaskHTTPRequestCredentials(text, count, out)  appends the request with the values of
//       the Authorization, Proxy-Authorization, Cookie, Set-Cookie and
//       X-Archive-Client-Key headers and of
//       every variable whose name begins with "QZV_PASS", "setusrpassword" or
//       "password" (ASCII case ignored; in the query string and in a form body) replaced
//       by "***";
//   WriteHTTPRequestDump(path, text, count) -> bool: the masked request replaces the
//       file, which is created with mode 0600 (an existing file is narrowed to it) and
//       never followed through a symbolic link.
//
// Security: the dump holds whatever the client sent; it masks by shape (a header name,
// a variable name) and errs towards masking. Multipart bodies, and other bodies past
// the memory buffer, are not in the text (they go to a file of their own), so they never
// reach the dump.
#ifndef SHARED_WEB_HTTP_HTTP_REQUEST_DUMP_H
#define SHARED_WEB_HTTP_HTTP_REQUEST_DUMP_H

#include <cstdint>

class CStr;

inline constexpr const char* kHTTPRequestDumpPath = "./httprequest.txt";

void MaskHTTPRequestCredentials(const char* text, int32_t count, CStr& out);
bool WriteHTTPRequestDump(const char* path, const char* text, int32_t count);

#endif  // SHARED_WEB_HTTP_HTTP_REQUEST_DUMP_H
