// Test helper: a query-port request made from its target, as the HTTP server would load
// it from the wire ("GET <target> HTTP/1.1").
//
// Interface: TestRequest(target); `request` (the loaded request). The request reads its
// variables from `text`, which lives as long as it.
#ifndef ARCHIVEINDEX_TESTING_TEST_REQUEST_H
#define ARCHIVEINDEX_TESTING_TEST_REQUEST_H

#include <string>

#include "shared/base/strings/str.h"
#include "shared/web/http/http_request.h"

struct TestRequest {
  explicit TestRequest(const std::string& target) {
    const std::string raw = "GET " + target + " HTTP/1.1\r\n\r\n";
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
  }

  CStr text;  // declared first: it goes after the request
  CHTTPRequest request;
};

#endif  // ARCHIVEINDEX_TESTING_TEST_REQUEST_H
