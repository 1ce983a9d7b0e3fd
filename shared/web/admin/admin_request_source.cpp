// The admin endpoint's test of a request's browser-given source (see
// admin_request_source.h).
#include "shared/web/admin/admin_request_source.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/web/admin/own_host_names.h"
#include "shared/web/http/http_request.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return std::strlen(text) >= length &&
         AsciiMemEqualNoCase(text, prefix, static_cast<int32_t>(length));
}

}  // namespace

const char* CheckAdminRequestSource(CHTTPRequest& request, const COwnHostNames* hostNames) {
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
  if (hostNames != nullptr) {
    // HTTP/1.0 clients may send no Host; browsers always do.
    const char* host = request.GetHeader(5, "Host:");
    if (host != nullptr && !hostNames->Names(host)) return kAdminForeignHost;
  }
  return nullptr;
}
