// The head of every HTTP response the server sends: the header record, its exact text,
// and the writer that every page uses.
//
// Interface:
//   CHTTPResponseHeader      the record (fields below); Format(out) appends the head to
//                            out and answers 1; FormatAt(out, now) the same with the
//                            Date taken from `now` (Format reads the clock);
//   WriteHTTPResponseHeader(out, status, requestPath, contentLength, lastModified,
//       contentType, cacheable, extraLength, extraHeaders, minorVersion, close) -> 1:
//                            a record filled from the arguments and formatted into out;
//                            a content length of kContentLengthErrorPage asks for the
//                            status's error page as the body (its length is sent and the
//                            page appended after the head). The request path is unused.
//
// The head, in order: status line "HTTP/1.<minor> <code> <reason>"; the extra header
// lines; the raw header text; Date; Last-Modified (when above 0); Content-Range and
// Content-Length, or Content-Length alone (when not -1); Content-Type (when set);
// "Cache-Control: no-cache" and an Expires one second before the Date (when not
// cacheable); Accept-Ranges (when set); Connection (when set); the empty line. Dates are
// IMF-fixdates (http_date.h).
//
// Byte ranges: with a range list, a status of 200 and a known content length (the whole
// entity's), the list is resolved by CByteRangeSelection: 206 with the Content-Range and
// length of a single range, 206 with a multipart/byteranges Content-Type and the framed
// body's length for several, or 416 with "Content-Range: bytes */<length>", length 0
// and no Content-Type when none can be served. A list that resolves to nothing usable (an
// empty or unknown-length entity) leaves the response a plain 200. Any other status
// ignores the list. The body must come from a source that resolves the same list against
// the same length (CFileSendTask does).
//
// Security: content type, connection and accept-ranges values are written with CR, LF
// and NUL as blanks; the extra and raw header texts pass AppendHTTPHeaderLines, so no
// field can end the head early or split the response (header_field_text.h). Values that
// come from requests, stored messages or file names must still be put into extra header
// lines through AppendHTTPFieldValue by the caller.
#ifndef SHARED_WEB_HTTP_HTTP_RESPONSE_HEADER_H
#define SHARED_WEB_HTTP_HTTP_RESPONSE_HEADER_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CByteRangeList;

// WriteHTTPResponseHeader's content length that asks for the error page as the body.
inline constexpr int64_t kContentLengthErrorPage = -2;

class CHTTPResponseHeader {
 public:
  CHTTPResponseHeader() = default;
  virtual ~CHTTPResponseHeader() = default;

  int32_t Format(CStr& out) const;
  int32_t FormatAt(CStr& out, TimeValue now) const;

  int32_t minorVersion = 0;
  int32_t status = 200;
  // The entity's length (with a range list the whole entity's); -1 = none. 64-bit: files
  // sent as bodies may pass 2 GB.
  int64_t contentLength = -1;
  TimeValue lastModified = -1;  // -1 = none
  CStr contentType;             // empty = none
  CStr connection;              // empty = none, e.g. "close"
  int32_t cacheable = 0;        // 0 adds the no-cache headers
  CStr extraHeaders;            // right after the status line; CR LF added when missing
  CStr rawHeaders;              // after the extra lines (the authentication challenge)
  CStr acceptRanges;            // empty = none
  const CByteRangeList* rangeList = nullptr;  // not owned; null = none
};

int32_t WriteHTTPResponseHeader(CStr& out, int32_t status, const char* requestPath,
                                int64_t contentLength, TimeValue lastModified,
                                const char* contentType, int32_t cacheable,
                                int32_t extraLength, const char* extraHeaders,
                                int32_t minorVersion, int32_t close);

#endif  // SHARED_WEB_HTTP_HTTP_RESPONSE_HEADER_H
