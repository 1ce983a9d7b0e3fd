// Test helpers for the WebDAV layer without a network: requests made from raw text,
// sessions of a given user, and the answer of a handler split into status, head and body.
//
// Interface:
//   CDAVRequest(method, path, headers, body, tls, minorVersion)  a loaded CHTTPRequest
//       (HTTP/1.1 unless asked otherwise, Host "h", from 127.0.0.1, over TLS when asked);
//       the text lives as long as the object;
//       request();
//   SessionOf(user)  a web session that holds the user ("" for a session without one);
//   AnswerBytes(response) everything a handler answered: the send buffer's bytes, then
//       all its body source yields (a listing written piece by piece);
//   DAVAnswer  Parse(bytes): status, head (the header lines) and body of one response,
//       a chunked body decoded; Header(name) the value of the first line "name: value",
//       "" when absent.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_TESTING_DAV_REQUESTS_H
#define MAILSERVER_WEBAPPS_WEBDAV_TESTING_DAV_REQUESTS_H

#include <cstdlib>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_chunked_decoder.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/testing/send_buffer_drain.h"

class CDAVRequest {
 public:
  CDAVRequest(const std::string& method, const std::string& path,
              const std::string& headers = "", const std::string& body = "", int32_t tls = 0,
              int32_t minorVersion = 1) {
    std::string raw = method + " " + path + " HTTP/1." + std::to_string(minorVersion) + "\r\nHost: h\r\n" + headers;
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

inline std::string AnswerBytes(CSendBuffer& response) {
  const std::string head(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  return head + DrainSendSource(response);
}

struct DAVAnswer {
  static DAVAnswer Parse(const std::string& bytes) {
    DAVAnswer answer;
    const size_t headEnd = bytes.find("\r\n\r\n");
    answer.head = bytes.substr(0, headEnd);
    if (headEnd != std::string::npos) answer.body = bytes.substr(headEnd + 4);
    if (bytes.size() > 12) answer.status = std::atoi(bytes.c_str() + 9);
    if (answer.Header("Transfer-Encoding") == "chunked") answer.body = Dechunked(answer.body);
    return answer;
  }
  // The data of a chunked body; "" when it is not one.
  static std::string Dechunked(const std::string& chunked) {
    CHTTPChunkedDecoder decoder(int64_t{1} << 40, 1024);
    std::string data;
    const char* at = chunked.data();
    int32_t left = static_cast<int32_t>(chunked.size());
    while (left > 0) {
      int32_t used = 0;
      const char* piece = nullptr;
      int32_t pieceLength = 0;
      const CHTTPChunkedDecoder::Result result = decoder.Step(left, at, &used, &piece, &pieceLength);
      if (piece != nullptr) data.append(piece, static_cast<size_t>(pieceLength));
      if (result == CHTTPChunkedDecoder::Result::kDone) return data;
      if (result != CHTTPChunkedDecoder::Result::kNeedMore || used <= 0) return "";
      at += used;
      left -= used;
    }
    return "";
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
