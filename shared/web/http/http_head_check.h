// CheckHTTPRequestHead: checks a complete HTTP/1.x request head (RFC 9112) and reads the
// facts that frame its body and decide the connection's fate.
//
// Interface:
//   CheckHTTPRequestHead(count, head, &facts) -> 0 when the head is acceptable, else the
//       HTTP status to answer with (400, 501 or 505; 413 for a Content-Length too large
//       to represent); head is the request line and header lines up to and including
//       the empty line that ends them.
//   CHTTPHeadFacts: minor version, content length (-1: none), chunked, the multipart
//       boundary (empty unless the body is multipart/form-data), whether the connection
//       may stay open, whether the client waits for "100 Continue".
//
// What is refused (400 unless said otherwise): a request line that is not method SP
// target SP "HTTP/" digit "." digit (505 for a major version other than 1); a header
// line that starts with a blank (obsolete line folding, or a blank before the first
// field), has no ":", has a blank or another non-token byte in its name, or holds a bare
// CR, a bare LF or a zero byte; a Content-Length that is not plain digits, or that occurs
// more than once (also as a list "5, 5"); Transfer-Encoding together with
// Content-Length, in an HTTP/1.0 request, or whose last coding is not "chunked" or that
// names chunked twice (501 for any other coding before chunked); more than one Host, or
// none in HTTP/1.1; a multipart/form-data Content-Type without a usable boundary.
//
// Framing comes from these header lines only, never from the body. The connection stays
// open after an HTTP/1.1 request unless its Connection header holds "close"; HTTP/1.0
// connections close.
//
// Security: this is the request-smuggling guard. Every ambiguity about where the body
// ends or which header counts is refused rather than resolved, so that no proxy in front
// can read the request differently from this server.
#ifndef SHARED_WEB_HTTP_HTTP_HEAD_CHECK_H
#define SHARED_WEB_HTTP_HTTP_HEAD_CHECK_H

#include <cstdint>

#include "shared/base/strings/str.h"

// The statuses with which a request is refused before it is dispatched.
struct HTTPRequestRefusal {
  static constexpr int32_t kBadRequest = 400;
  static constexpr int32_t kPayloadTooLarge = 413;
  static constexpr int32_t kUriTooLong = 414;
  static constexpr int32_t kHeadTooLarge = 431;
  static constexpr int32_t kServerError = 500;
  static constexpr int32_t kNotImplemented = 501;
  static constexpr int32_t kVersionNotSupported = 505;
  static constexpr int32_t kInsufficientStorage = 507;
};

struct CHTTPHeadFacts {
  int32_t minorVersion = 0;
  int64_t contentLength = -1;
  bool chunked = false;
  CStr boundary;
  bool keepAlive = false;
  bool expectsContinue = false;
};

int32_t CheckHTTPRequestHead(int32_t count, const char* head, CHTTPHeadFacts& facts);

#endif  // SHARED_WEB_HTTP_HTTP_HEAD_CHECK_H
