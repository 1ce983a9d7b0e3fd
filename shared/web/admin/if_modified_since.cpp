// The "ifmodifiedsince" condition of admin actions (see if_modified_since.h).
#include "shared/web/admin/if_modified_since.h"

#include <cstdlib>

#include "shared/base/time/cached_clock.h"
#include "shared/web/http/http_request.h"

namespace {
// Turns the age a client sends for its copy into a time on the cached clock: at 1000, "-60" gives
// 940.
constexpr char kIfModifiedSinceVar[] = "ifmodifiedsince";
}  // namespace

TimeValue GetIfModifiedSince(CHTTPRequest& request) {
  const char* text =
      request.GetQueryVar(sizeof(kIfModifiedSinceVar) - 1, kIfModifiedSinceVar, true);
  if (text == nullptr) return -1;
  const long long age = std::strtoll(text, nullptr, 10);
  // Text that doesn't start with a number parses as 0 and so sets no condition either.
  if (age >= 0) return -1;
  return GetCachedTime() + age;
}
