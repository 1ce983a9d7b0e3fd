// How a response a handler wrote ends, and whether the connection may carry another
// request after it (RFC 9112 sections 6.3 and 9.6).
//
// Interface:
//   ReadHTTPResponseFraming(response, &framing)  reads the head at the start of response
//       (up to its empty line): the status, whether it has a Content-Length, a chunked
//       Transfer-Encoding, and a Connection header holding "close"; false when response
//       does not start with a complete "HTTP/" head;
//   IsBodyDelimitedByClose(framing, headRequest)  a response with a body but neither a
//       length nor chunked coding ends only when the connection closes;
//   InsertConnectionClose(response)  adds "Connection: close" to the head just before
//       its empty line.
//
// Security: the head is the server's own output; only its first kMaxScannedHead bytes
// are read.
#ifndef SHARED_WEB_HTTP_HTTP_RESPONSE_FRAMING_H
#define SHARED_WEB_HTTP_HTTP_RESPONSE_FRAMING_H

#include <cstdint>

class CStr;

struct SHTTPResponseFraming {
  int32_t status = 0;
  int32_t headLength = 0;  // through the empty line
  bool hasContentLength = false;
  bool chunked = false;
  bool saysClose = false;
};

inline constexpr int32_t kMaxScannedHead = 65536;

bool ReadHTTPResponseFraming(const CStr& response, SHTTPResponseFraming& framing);
bool IsBodyDelimitedByClose(const SHTTPResponseFraming& framing, bool headRequest);
bool InsertConnectionClose(CStr& response);

#endif  // SHARED_WEB_HTTP_HTTP_RESPONSE_FRAMING_H
