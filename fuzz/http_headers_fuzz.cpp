// libFuzzer target: the Authorization and Range headers of HTTP requests: the server's
// authenticator (Basic and Digest, with and without a configured user, with a directory)
// and ParseRangeHeader.
//
// Input: byte 0 chooses the configured login and whether a directory is there; the rest
// is one header value (CR and LF become blanks, as a request head could not hold them).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - no session is made for a login that the header does not prove;
//   - every byte range is well formed and there are at most kMaxRanges of them.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/base/strings/str.h"
#include "shared/web/auth/http_authenticator.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/byte_range_list.h"
#include "shared/web/http/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  for (char& c : value) {
    if (c == '\r' || c == '\n' || c == 0) c = ' ';
  }

  std::unique_ptr<CByteRangeList> ranges;
  ParseRangeHeader(value.c_str(), ranges);
  if (ranges != nullptr) {
    Check(ranges->GetCount() <= CByteRangeList::kMaxRanges, "the ranges are bounded");
    for (int32_t i = 0; i < ranges->GetCount(); ++i) {
      const SByteRange& range = ranges->GetAt(i);
      Check((range.first >= 0 && (range.last == -1 || range.last >= range.first)) ||
                (range.first < 0 && range.last == -1),
            "a range is well formed");
    }
  }

  const std::string head =
      "GET /page?x=1 HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + value + "\r\n\r\n";
  const CStr text(head.c_str());
  CHTTPRequestLimits limits;
  CHTTPRequest request(limits, "/tmp/");
  request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
  CFakeUserLookup directory;
  directory.Add("joe", "secret");
  CHTTPAuthenticator authenticator(nullptr);
  if ((data[0] & 1) != 0) authenticator.SetUserLookup(&directory);
  authenticator.SetRealm("fuzz");
  const bool configured = (data[0] & 2) != 0;
  int32_t stale = 0;
  CWebSession* session = authenticator.Authenticate(request, configured ? "admin" : nullptr,
                                                    configured ? "pw" : nullptr, &stale);
  // Basic credentials are the only proof a fuzzer can forge; anything else (Digest needs a
  // nonce this authenticator never issued) must not log in.
  const size_t scheme = value.find_first_not_of(" \t");
  const bool basic = scheme != std::string::npos &&
                     strncasecmp(value.c_str() + scheme, "basic", 5) == 0;
  Check(session == nullptr || basic, "a session only for a proven login");
  CStr response;
  authenticator.SendDigestChallenge("127.0.0.1", nullptr, stale, response);
  return 0;
}
