// Reading the framing facts of a response head, and marking it to close.
#include "shared/web/http/http_response_framing.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

// Scans the head at the start of a response to learn how its body ends, and can add a closing
// header line in place. ReadHTTPResponseFraming does the parsing and fills a record;
// IsBodyDelimitedByClose decides from that record alone, so the record has to be filled first.
// InsertConnectionClose does its own read and makes the head longer, so a headLength read before
// it no longer fits the response.
constexpr char kConnectionClose[] = "Connection: close\r\n";

// The offset just behind the head's CR LF CR LF, or -1.
int32_t FindHeadEnd(const char* data, int32_t length) {
  // A head whose empty line ends beyond the scan limit counts as incomplete, even when the
  // response holds all of it.
  const int32_t limit = length < kMaxScannedHead ? length : kMaxScannedHead;
  for (int32_t i = 0; i + 3 < limit; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      return i + 4;
    }
  }
  return -1;
}

bool NameIs(const char* line, int32_t nameLength, const char* name) {
  // Equal lengths are required before the compare, so it stays inside both texts and a mere prefix
  // such as "Content" does not match.
  return static_cast<int32_t>(strlen(name)) == nameLength &&
         AsciiMemEqualNoCase(line, name, nameLength);
}

// Whether the comma-separated value holds the token (ASCII case ignored).
bool ValueHasToken(const char* value, int32_t length, const char* token) {
  const int32_t tokenLength = static_cast<int32_t>(strlen(token));
  int32_t position = 0;
  while (position < length) {
    while (position < length && (value[position] == ' ' || value[position] == '\t' ||
                                 value[position] == ',')) {
      ++position;
    }
    // Whole elements are compared: in " keep-alive, close" the first pass tests the 10 bytes of
    // "keep-alive", the second the 5 of "close", and "closed" would not match.
    int32_t end = position;
    while (end < length && value[end] != ',') ++end;
    int32_t last = end;
    while (last > position && (value[last - 1] == ' ' || value[last - 1] == '\t')) --last;
    if (last - position == tokenLength && AsciiMemEqualNoCase(value + position, token, tokenLength)) {
      return true;
    }
    position = end;
  }
  return false;
}

}  // namespace

bool ReadHTTPResponseFraming(const CStr& response, SHTTPResponseFraming& framing) {
  // Clears what an earlier read left, so a false return leaves the defaults.
  framing = SHTTPResponseFraming();
  const char* data = response.GetData();
  const int32_t length = response.GetLength();
  if (data == nullptr || length < 12 || strncmp(data, "HTTP/", 5) != 0) return false;
  const int32_t headEnd = FindHeadEnd(data, length);
  if (headEnd < 0) return false;
  framing.headLength = headEnd;
  const char* blank = static_cast<const char*>(memchr(data, ' ', static_cast<size_t>(headEnd)));
  if (blank != nullptr) {
    for (const char* c = blank + 1; c < data + headEnd && *c >= '0' && *c <= '9'; ++c) {
      framing.status = framing.status * 10 + (*c - '0');
      // Stops after a fourth digit at the latest, so the number cannot overflow.
      if (framing.status > 999) break;
    }
  }
  const char* line = static_cast<const char*>(memchr(data, '\n', static_cast<size_t>(headEnd)));
  // line stands on the LF of the previous line. When the next byte is the CR of the empty line, at
  // headEnd - 2, no header lines are left.
  while (line != nullptr && line + 1 < data + headEnd - 2) {
    ++line;
    const char* end = static_cast<const char*>(
        memchr(line, '\r', static_cast<size_t>(data + headEnd - line)));
    if (end == nullptr) break;
    const char* colon = static_cast<const char*>(memchr(line, ':', static_cast<size_t>(end - line)));
    if (colon != nullptr) {
      const int32_t nameLength = static_cast<int32_t>(colon - line);
      const char* value = colon + 1;
      const int32_t valueLength = static_cast<int32_t>(end - value);
      // Only the presence of the header counts here; its number is not parsed.
      if (NameIs(line, nameLength, "Content-Length")) framing.hasContentLength = true;
      if (NameIs(line, nameLength, "Transfer-Encoding") &&
          ValueHasToken(value, valueLength, "chunked")) {
        framing.chunked = true;
      }
      if (NameIs(line, nameLength, "Connection") && ValueHasToken(value, valueLength, "close")) {
        framing.saysClose = true;
      }
    }
    line = static_cast<const char*>(memchr(end, '\n', static_cast<size_t>(data + headEnd - end)));
  }
  return true;
}

bool IsBodyDelimitedByClose(const SHTTPResponseFraming& framing, bool headRequest) {
  if (headRequest || framing.hasContentLength || framing.chunked) return false;
  const int32_t status = framing.status;
  // A status of 0, left when no digits followed the blank, falls under the first test and answers
  // false.
  return !(status < 200 || status == 204 || status == 304);
}

bool InsertConnectionClose(CStr& response) {
  SHTTPResponseFraming framing;
  if (!ReadHTTPResponseFraming(response, framing)) return false;
  const int32_t before = response.GetLength();
  // In front of the CR LF that ends the head.
  response.ReplaceRange(0, framing.headLength - 2, static_cast<int32_t>(strlen(kConnectionClose)),
                        kConnectionClose);
  // The growth in length is the sign that the line went in.
  return response.GetLength() > before;
}
