// Test helpers for the WebDAV layer without a network: requests made from raw text,
// sessions of a given user, and the answer of a handler split into status, head and body.
//
// Interface:
//   CDAVRequest(method, path, headers, body, tls)  a loaded CHTTPRequest (Host "h",
//       from 127.0.0.1, over TLS when asked); the text lives as long as the object;
//       request();
//   SessionOf(user)  a web session that holds the user ("" for a session without one);
//   DAVAnswer  Parse(bytes): status, head (the header lines) and body of one response;
//       Header(name) the value of the first line "name: value", "" when absent.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_TESTING_DAV_REQUESTS_H
#define MAILSERVER_WEBAPPS_WEBDAV_TESTING_DAV_REQUESTS_H

#include <cstdlib>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"

class CDAVRequest {
 public:
  CDAVRequest(const std::string& method, const std::string& path,
              const std::string& headers = "", const std::string& body = "", int32_t tls = 0) {
    std::string raw = method + " " + path + " HTTP/1.1\r\nHost: h\r\n" + headers;
    if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n";
    const int32_t head = static_cast<int32_t>(raw.size());
    raw += body;
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    httpRequest.Load(tls, "127.0.0.1", body.empty() ? 0 : head, &text, nullptr);
  }
  CHTTPRequest& request() { return httpRequest; }

 private:
  CStr text;
  CHTTPRequest httpRequest;
};

inline std::unique_ptr<CWebSession> SessionOf(const std::string& user) {
  auto session = std::make_unique<CWebSession>();
  if (!user.empty()) session->SetUser(std::make_unique<CFakeUserAccount>(user, "pw"));
  return session;
}

struct DAVAnswer {
  static DAVAnswer Parse(const std::string& bytes) {
    DAVAnswer answer;
    const size_t headEnd = bytes.find("\r\n\r\n");
    answer.head = bytes.substr(0, headEnd);
    if (headEnd != std::string::npos) answer.body = bytes.substr(headEnd + 4);
    if (bytes.size() > 12) answer.status = std::atoi(bytes.c_str() + 9);
    return answer;
  }
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
  int status = 0;
  std::string head;
  std::string body;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_TESTING_DAV_REQUESTS_H
