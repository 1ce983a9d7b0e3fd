// The admin endpoint's test of a request's browser-given source (see
// admin_request_source.h).
#include "shared/web/admin/admin_request_source.h"

#include <cctype>
#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/web/admin/loopback_peer.h"
#include "shared/web/http/http_request.h"

namespace {

// A port after the host: one to five digits, nothing else.
bool IsPortText(const char* text) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > 5) return false;
  for (size_t index = 0; index < length; index++) {
    if (!std::isdigit(static_cast<unsigned char>(text[index]))) return false;
  }
  return true;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return std::strlen(text) >= length &&
         AsciiMemEqualNoCase(text, prefix, static_cast<int32_t>(length));
}

}  // namespace

bool IsLocalHostAuthority(const char* text) {
  if (text == nullptr || *text == 0) return false;
  std::string host;
  const char* port = nullptr;
  if (*text == '[') {
    const char* close = std::strchr(text, ']');
    if (close == nullptr) return false;
    host.assign(text + 1, static_cast<size_t>(close - text - 1));
    if (close[1] == ':') {
      port = close + 2;
    } else if (close[1] != 0) {
      return false;
    }
  } else {
    const char* colon = std::strchr(text, ':');
    host.assign(text, colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text));
    if (colon != nullptr) port = colon + 1;
  }
  if (port != nullptr && !IsPortText(port)) return false;
  if (host.size() == 9 && AsciiMemEqualNoCase(host.c_str(), "localhost", 9)) return true;
  return IsLoopbackPeer(host.c_str());
}

const char* CheckAdminRequestSource(CHTTPRequest& request, bool passwordEmpty) {
  const char* origin = request.GetHeader(7, "Origin:");
  if (origin != nullptr) {
    const char* authority = nullptr;
    if (StartsWithNoCase(origin, "http://")) authority = origin + 7;
    if (StartsWithNoCase(origin, "https://")) authority = origin + 8;
    // "null" (a sandboxed or file page) and every other site are foreign.
    if (authority == nullptr || !IsLocalHostAuthority(authority)) return kAdminForeignOrigin;
  }
  const char* site = request.GetHeader(15, "Sec-Fetch-Site:");
  if (site != nullptr && std::strcmp(site, "same-origin") != 0 && std::strcmp(site, "none") != 0) {
    return kAdminCrossSite;
  }
  if (passwordEmpty) {
    // HTTP/1.0 clients may send no Host; browsers always do.
    const char* host = request.GetHeader(5, "Host:");
    if (host != nullptr && !IsLocalHostAuthority(host)) return kAdminForeignHost;
  }
  return nullptr;
}
