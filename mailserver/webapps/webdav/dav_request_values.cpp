// Reading the path and the WebDAV headers of a request once, and writing paths back as
// hrefs (see dav_request_values.h).
#include "mailserver/webapps/webdav/dav_request_values.h"

#include <cstdint>
#include <cstring>

#include "mailserver/webapps/webdav/dav_lockable.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/url_encode.h"
#include "shared/web/client/http_url.h"
#include "shared/web/http/http_request.h"

namespace {

// Turns header texts and URL paths into plain values, and paths back into hrefs, without keeping
// any state. Missing or unreadable optional headers give a default, while a bad path or
// destination is refused. A path is decoded first and normalised after, so that escaped slashes
// and backslashes are seen as well; AppendDAVHref goes the other way.
constexpr char kInfinite[] = "Infinite";
constexpr char kInfinity[] = "infinity";
constexpr char kSecondPrefix[] = "Second-";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The "<...>" that begins at or after from, into out; false when there is none.
bool TakeBracketed(const char* from, CStr& out) {
  const char* open = std::strchr(from, '<');
  if (open == nullptr) return false;
  const char* close = std::strchr(open + 1, '>');
  if (close == nullptr) return false;
  // The brackets are left out. "<>" gives true with an empty text, so callers test the length too.
  out.SetBytes(static_cast<int32_t>(close - open - 1), open + 1);
  return true;
}

// The unreserved characters of RFC 3986. Bytes from 0x80 up are not among them, so UTF-8 names are
// escaped byte by byte.
bool IsUnreservedByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(static_cast<char>(c)) ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

bool DecodeDAVPath(int32_t count, const char* raw, CStr& out) {
  out.SetBytes(count, raw);
  if (out.GetLength() == 0) return true;
  const int32_t length = UrlDecodeBytes(out.GetLength(), out.GetData(), false);
  out.SetBytes(length, out.GetData());
  // "/a%00b" decodes to a path with a NUL, which C string functions would read as "/a", so it is
  // refused.
  return std::memchr(out.GetData(), 0, static_cast<size_t>(out.GetLength())) == nullptr;
}

bool NormaliseDAVRequestPath(CStr& path) {
  const int32_t length = path.GetLength();
  const char* text = path.GetTextOrEmpty();
  CStr out;
  for (int32_t i = 0; i < length; ++i) {
    // Drops a slash that another one follows, keeping the last of each run: "/a///b/" becomes
    // "/a/b/".
    if (text[i] == '/' && i + 1 < length && text[i + 1] == '/') continue;
    out.AppendChar(text[i]);
  }
  path.Assign(out);
  // Decoded paths hold no NUL, so the text is the whole path.
  return std::strchr(path.GetTextOrEmpty(), '\\') == nullptr;
}

// Answers 0 or 1 only: "1" and "25" give 1, while "00", "infinity", "1x" and a missing header give
// 0.
int32_t ParseDAVDepth(const char* text) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  if (!IsDigit(*text)) return 0;
  const char* cursor = text;
  while (*cursor == '0') ++cursor;
  // With leading zeros skipped, a remaining digit means the number is not zero. It is never
  // computed, so its length cannot overflow anything.
  const bool zero = !IsDigit(*cursor);
  while (IsDigit(*cursor)) ++cursor;
  while (IsBlank(*cursor)) ++cursor;
  if (*cursor != 0) return 0;
  // A deeper listing would walk whole trees (and link loops) in one request.
  return zero ? 0 : 1;
}

bool IsDAVDepthInfinite(const char* text) {
  // RFC 4918 reads a missing Depth as infinity for methods such as COPY and DELETE.
  if (text == nullptr) return true;
  while (IsBlank(*text)) ++text;
  constexpr int32_t kLength = sizeof kInfinity - 1;
  if (!AsciiStrEqualNoCaseN(text, kInfinity, kLength)) return false;
  text += kLength;
  while (IsBlank(*text)) ++text;
  return *text == 0;
}

bool ExtractDAVLockToken(const char* text, CStr& out) {
  out.Empty();
  if (text == nullptr) return false;
  // A tagged list names its resource first ("<http://host/x> (<token>)"): the token is the
  // first one inside parentheses.
  const char* list = std::strchr(text, '(');
  if (list != nullptr && TakeBracketed(list, out)) return out.GetLength() > 0;
  // No bracketed token in parentheses: take the first "<...>", and failing that the whole trimmed
  // text.
  if (TakeBracketed(text, out)) return out.GetLength() > 0;
  out.AssignCString(text);
  out.Trim();
  return out.GetLength() > 0;
}

// The caller passes in its limit, and a number of seconds can only lower it: from 3600,
// "Second-600" gives 600 and "Second-9999" leaves 3600. Unreadable text changes nothing.
void ApplyDAVTimeout(const char* text, int32_t& timeout) {
  if (text == nullptr) return;
  while (IsBlank(*text)) ++text;
  if (*text == 0) return;
  if (std::strncmp(text, kInfinite, sizeof kInfinite - 1) == 0) {
    timeout = kDAVLockDefaultTimeout;
    return;
  }
  const size_t prefixLength = sizeof kSecondPrefix - 1;
  if (!AsciiStrEqualNoCaseN(text, kSecondPrefix, static_cast<int32_t>(prefixLength))) return;
  const char* digits = text + prefixLength;
  if (!IsDigit(*digits)) return;
  int64_t seconds = 0;
  for (; IsDigit(*digits); ++digits) {
    seconds = seconds * 10 + (*digits - '0');
    // Clamped at every digit, so the next multiplication by ten stays well within 64 bits.
    if (seconds > INT32_MAX) seconds = INT32_MAX;
  }
  if (seconds < timeout) timeout = static_cast<int32_t>(seconds);
}

int32_t ParseDAVDestination(const char* text, CStr& host, CStr& path) {
  host.Empty();
  path.Empty();
  if (text == nullptr || *text == 0) return 400;
  int32_t secure = 0;
  if (HTTPSchemePrefixLength(text, &secure) == 0 && *text != '/') return 400;
  CStr rawPath;
  SplitHTTPURL(text, &host, nullptr, &rawPath);
  // The query and fragment are cut off before decoding; an escaped "%3F" or "%23" is part of the
  // name and must survive.
  const char* end = std::strpbrk(rawPath.GetTextOrEmpty(), "?#");
  const int32_t length = end != nullptr ? static_cast<int32_t>(end - rawPath.GetTextOrEmpty())
                                        : rawPath.GetLength();
  if (!DecodeDAVPath(length, rawPath.GetTextOrEmpty(), path)) return 400;
  if (path.GetLength() >= 2 && path.GetData()[0] == '/' && path.GetData()[1] == '/') {
    path.KeepMid(1, path.GetLength() - 1);
  }
  return 0;
}

bool IsDAVOverwriteForbidden(const char* text) {
  if (text == nullptr) return false;
  while (IsBlank(*text)) ++text;
  // Only the first character counts; a missing header allows overwriting.
  return AsciiEqualNoCase(*text, 'F');
}

void AppendDAVHref(CStr& out, const char* path, bool raw) {
  if (path == nullptr) return;
  if (raw) {
    out.Append(path);
    return;
  }
  for (const char* cursor = path; *cursor != 0; ++cursor) {
    const unsigned char c = static_cast<unsigned char>(*cursor);
    if (c == '/' || IsUnreservedByte(c)) {
      out.AppendChar(static_cast<char>(c));
    } else {
      // A space (0x20) is written as "%20".
      const char escape[3] = {'%', UpperHexDigit(c >> 4), UpperHexDigit(c)};
      out.AppendBytes(3, escape);
    }
  }
}

bool IsDAVRawNameClient(CHTTPRequest& request) {
  const char* agent = request.GetHeader(sizeof "User-Agent:" - 1, "User-Agent:");
  // The search is case-sensitive and matches anywhere in the header.
  return agent != nullptr && std::strstr(agent, "Darwin") != nullptr;
}
