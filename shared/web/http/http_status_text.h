// The reason phrases of HTTP status codes, shared by the server's status lines and error
// pages and by the HTTP clients' logs.
//
// Interface:
//   AppendHTTPStatusText(code, out, withCode)  appends, with withCode, the decimal code
//       and a blank, then the code's text: the table's entry for 0..599 ("Unknown" where
//       the table has none, an empty text for 423), "Connect failed" for -1 (a client's
//       connection that could not be made), "Unknown" for anything else.
//
// The texts are the system's own (204 is "No new content", 302 "Moved Temporarily");
// peers read the code, not the phrase.
#ifndef SHARED_WEB_HTTP_HTTP_STATUS_TEXT_H
#define SHARED_WEB_HTTP_HTTP_STATUS_TEXT_H

#include <cstdint>

class CStr;

// Status codes this layer writes itself.
inline constexpr int32_t kHTTPStatusOK = 200;
inline constexpr int32_t kHTTPStatusPartialContent = 206;
inline constexpr int32_t kHTTPStatusNotModified = 304;
inline constexpr int32_t kHTTPStatusUnauthorized = 401;
inline constexpr int32_t kHTTPStatusNotFound = 404;
inline constexpr int32_t kHTTPStatusMethodNotAllowed = 405;
inline constexpr int32_t kHTTPStatusPreconditionFailed = 412;
inline constexpr int32_t kHTTPStatusRangeNotSatisfiable = 416;
inline constexpr int32_t kHTTPStatusInternalServerError = 500;
inline constexpr int32_t kHTTPStatusNotImplemented = 501;
// The client side's code for a connection that could not be made.
inline constexpr int32_t kHTTPStatusConnectFailed = -1;

void AppendHTTPStatusText(int32_t code, CStr& out, int32_t withCode);

#endif  // SHARED_WEB_HTTP_HTTP_STATUS_TEXT_H
