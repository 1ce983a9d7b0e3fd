// Response heads: the record's text, piece by piece in the fixed order.
#include "shared/web/http/http_response_header.h"

#include <cstring>

#include "shared/base/time/cached_clock.h"
#include "shared/web/http/byte_range_selection.h"
#include "shared/web/http/header_field_text.h"
#include "shared/web/http/http_date.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/http/http_status_text.h"

namespace {

// Turns a header record into the bytes that precede a response body. FormatAt settles the byte
// range outcome first, because that decides the code on the status line, and then appends line
// after line to out, with small helpers for dates, field values and lengths. Format does the same
// with the time of the system clock. WriteHTTPResponseHeader fills a record from plain arguments,
// formats it and, when asked, puts an error page behind the head. Text already in out stays in
// front.
void AppendDateLine(const char* name, TimeValue time, CStr& out) {
  out.Append(name);
  AppendHTTPDate(time, out);
  out.Append("\r\n");
}

void AppendValueLine(const char* name, const CStr& value, CStr& out) {
  out.Append(name);
  AppendHTTPFieldValue(out, value.GetLength(), value.GetTextOrEmpty());
  out.Append("\r\n");
}

void AppendLengthLine(int64_t length, CStr& out) {
  out.Append("Content-Length: ");
  out.AppendInt64(length);
  out.Append("\r\n");
}

}  // namespace

// The clock itself: the thread's cached time lags by minutes on an idle server.
int32_t CHTTPResponseHeader::Format(CStr& out) const { return FormatAt(out, ReadSystemClock()); }

int32_t CHTTPResponseHeader::FormatAt(CStr& out, TimeValue now) const {
  CByteRangeSelection ranges;
  // Without a list, or with a status other than 200, the selection stays unresolved and the
  // record's own status is sent.
  if (rangeList != nullptr && status == 200) ranges.Resolve(rangeList, contentLength);
  const CByteRangeSelection::Outcome outcome = ranges.GetOutcome();
  int32_t code = status;
  if (outcome == CByteRangeSelection::kRangesSatisfiable) code = 206;
  if (outcome == CByteRangeSelection::kRangesUnsatisfiable) code = 416;

  out.Append("HTTP/1.");
  out.AppendInt(minorVersion);
  out.AppendChar(' ');
  AppendHTTPStatusText(code, out, 1);
  out.Append("\r\n");
  AppendHTTPHeaderLines(out, extraHeaders.GetLength(), extraHeaders.GetTextOrEmpty());
  AppendHTTPHeaderLines(out, rawHeaders.GetLength(), rawHeaders.GetTextOrEmpty());
  AppendDateLine("Date: ", now, out);
  if (lastModified > 0) AppendDateLine("Last-Modified: ", lastModified, out);

  // Cleared only for a 416, whose length is 0, so that no Content-Type describes a body that is
  // not there.
  bool bodyFollows = true;
  if (outcome == CByteRangeSelection::kRangesUnsatisfiable) {
    out.Append("Content-Range: bytes */");
    out.AppendInt64(contentLength);
    out.Append("\r\n");
    AppendLengthLine(0, out);
    bodyFollows = false;
  } else if (outcome == CByteRangeSelection::kRangesSatisfiable && !ranges.IsMultipart()) {
    out.Append("Content-Range: bytes ");
    ranges.AppendContentRange(0, out);
    out.Append("\r\n");
    // A single range is sent bare, so its length needs no content type; the multipart length below
    // takes the type because it counts the framing around the parts too.
    AppendLengthLine(ranges.BodyLength(nullptr), out);
  } else if (outcome == CByteRangeSelection::kRangesSatisfiable) {
    AppendLengthLine(ranges.BodyLength(contentType.GetTextOrEmpty()), out);
  } else if (contentLength != -1) {
    // Only -1 leaves the line out; an empty entity still sends "Content-Length: 0".
    AppendLengthLine(contentLength, out);
  }

  if (ranges.IsMultipart()) {
    out.Append("Content-Type: ");
    ranges.AppendMultipartType(out);
    out.Append("\r\n");
  } else if (bodyFollows && contentType.IsNotEmpty()) {
    AppendValueLine("Content-Type: ", contentType, out);
  }
  if (!cacheable) {
    out.Append("Cache-Control: no-cache\r\n");
    AppendDateLine("Expires: ", now - 1, out);
  }
  if (acceptRanges.IsNotEmpty()) AppendValueLine("Accept-Ranges: ", acceptRanges, out);
  if (connection.IsNotEmpty()) AppendValueLine("Connection: ", connection, out);
  out.Append("\r\n");
  return 1;
}

int32_t WriteHTTPResponseHeader(CStr& out, int32_t status, const char* /*requestPath*/,
                                int64_t contentLength, TimeValue lastModified,
                                const char* contentType, int32_t cacheable,
                                int32_t extraLength, const char* extraHeaders,
                                int32_t minorVersion, int32_t close) {
  CHTTPResponseHeader header;
  header.status = status;
  header.lastModified = lastModified;
  if (contentType != nullptr) header.contentType.AssignCString(contentType);
  header.cacheable = cacheable;
  if (extraHeaders != nullptr && extraLength > 0) {
    // Takes at most extraLength bytes and stops at an earlier NUL, so the text need not be
    // terminated: 6 bytes of "A: 1\r\nB: 2\r\n" keep just the first line.
    const size_t count = strnlen(extraHeaders, static_cast<size_t>(extraLength));
    header.extraHeaders.SetBytes(static_cast<int32_t>(count), extraHeaders);
  }
  header.minorVersion = minorVersion;
  if (close) header.connection.AssignCString("close");
  CStr page;
  // The page is built before the head because its length stands in the head. This also replaces
  // the marker value, which FormatAt would otherwise print as a length.
  if (contentLength == kContentLengthErrorPage) {
    contentLength = BuildHTTPErrorPage(status, page);
  }
  header.contentLength = contentLength;
  header.Format(out);
  // page is empty unless the error page was asked for; in other cases the body is left to the
  // caller.
  if (page.IsNotEmpty()) out.AppendCStr(page);
  return 1;
}
