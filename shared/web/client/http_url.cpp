// The URL readers of the HTTP clients.
#include "shared/web/client/http_url.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The port of "digits" from text up to end: 1..65535, else -1.
int32_t ReadPort(const char* text, const char* end) {
  if (text >= end) return -1;
  int32_t value = 0;
  for (const char* cursor = text; cursor < end; cursor++) {
    if (*cursor < '0' || *cursor > '9') return -1;
    value = value * 10 + (*cursor - '0');
    if (value > 65535) return -1;
  }
  return value > 0 ? value : -1;
}

}  // namespace

int32_t HTTPSchemePrefixLength(const char* url, int32_t* secure) {
  if (secure != nullptr) *secure = 0;
  if (url == nullptr) return 0;
  if (AsciiStrEqualNoCaseN(url, "http://", 7)) return 7;
  if (AsciiStrEqualNoCaseN(url, "https://", 8)) {
    if (secure != nullptr) *secure = 1;
    return 8;
  }
  return 0;
}

int32_t SplitHTTPURLAuthority(const char* url, HTTPURLAuthority* parts) {
  *parts = HTTPURLAuthority();
  if (url == nullptr) return 0;
  int32_t secure = 0;
  const int32_t prefix = HTTPSchemePrefixLength(url, &secure);
  const char* start = url + prefix;
  // A browser reads any number of slashes of either kind behind the scheme as one "//".
  if (prefix > 0) start += strspn(start, "/\\");
  parts->start = start;
  parts->end = start + strcspn(start, "/?#\\");
  const char* host = start;
  for (const char* at = start; at < parts->end; at++) {
    if (*at == '@') host = at + 1;
  }
  parts->host = host;
  bool bracketed = false;
  const char* hostEnd = host;
  for (; hostEnd < parts->end; hostEnd++) {
    if (*hostEnd == '[') bracketed = true;
    if (*hostEnd == ']') bracketed = false;
    if (*hostEnd == ':' && !bracketed) break;
  }
  parts->hostLength = static_cast<int32_t>(hostEnd - host);
  if (hostEnd < parts->end) {
    parts->port = hostEnd + 1;
    parts->portLength = static_cast<int32_t>(parts->end - parts->port);
  }
  return secure;
}

int32_t ParseHTTPURLHost(const char* url, const char** cursor, int32_t* hostLength, int32_t* port) {
  if (url == nullptr || *url == 0) {
    if (cursor != nullptr) *cursor = url;
    if (hostLength != nullptr) *hostLength = 0;
    return 0;
  }
  HTTPURLAuthority parts;
  const int32_t secure = SplitHTTPURLAuthority(url, &parts);
  if (cursor != nullptr) *cursor = parts.host;
  int32_t foundPort = secure ? 443 : 80;
  if (parts.port != nullptr) {
    const int32_t given = ReadPort(parts.port, parts.port + parts.portLength);
    if (given > 0) foundPort = given;
  }
  if (port != nullptr) *port = foundPort;
  if (hostLength != nullptr) {
    int32_t length = 0;
    while (length < parts.hostLength && IsHostCharacter(parts.host[length])) length++;
    *hostLength = length;
  }
  return secure;
}

int32_t SplitHTTPURL(const char* url, CStr* host, void* ignored, CStr* path) {
  (void)ignored;
  int32_t secure = 0;
  const char* start = url != nullptr ? url + HTTPSchemePrefixLength(url, &secure) : "";
  const char* slash = strchr(start, '/');
  const char* hostEnd = slash != nullptr ? slash : start + strlen(start);
  const char* colon = static_cast<const char*>(memchr(start, ':', static_cast<size_t>(hostEnd - start)));
  if (host != nullptr) host->SetBytes(static_cast<int32_t>((colon != nullptr ? colon : hostEnd) - start), start);
  if (path != nullptr) path->AssignCString(slash != nullptr ? slash : "/");
  return secure;
}
