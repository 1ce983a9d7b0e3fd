// Test helper: a request as a browser sends it, read without a socket.
//
// Interface: LoadFormRequest(request, text, methodAndTarget, body, cookie) fills text with
// the request line, a Host field, the cookie (when given) and, with a body, the
// url-encoded form's type and length, and loads the request from it; text must outlive
// the request, which reads from it.
#ifndef SHARED_WEB_HTTP_TESTING_FORM_REQUEST_H
#define SHARED_WEB_HTTP_TESTING_FORM_REQUEST_H

#include <cstdint>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/web/http/http_request.h"

inline void LoadFormRequest(CHTTPRequest& request, CStr& text, const std::string& methodAndTarget,
                            const std::string& body, const std::string& cookie = "") {
  std::string raw = methodAndTarget + " HTTP/1.1\r\nHost: h\r\n";
  if (!cookie.empty()) raw += "Cookie: " + cookie + "\r\n";
  if (!body.empty()) {
    raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  raw += "\r\n";
  const int32_t headLength = static_cast<int32_t>(raw.size());
  raw += body;
  text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
  request.Load(0, "127.0.0.1", body.empty() ? text.GetLength() : headLength, &text, nullptr);
}

#endif  // SHARED_WEB_HTTP_TESTING_FORM_REQUEST_H
