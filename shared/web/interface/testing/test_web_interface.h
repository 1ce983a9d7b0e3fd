// Test helpers for the web interface: a concrete interface that answers every request
// through its area tree, as the web UI server does, and an area whose page is chosen by
// the test.
//
// Interface:
//   CTestWebInterface   CHTTPInterface on loopback (8 connections, port chosen by the
//                       test); HandleRequest builds the request context from the
//                       session the HTTP server found and calls HandleWebRequest;
//   CTestWebArea        an area whose HandleRequest calls `page` (when set), else
//                       writes "<area name>|<remaining parts joined by '/'>"; counts
//                       its requests;
//   UrlEncoded(text)    the text as a query value ("secureid=" + UrlEncoded(id));
//   MakeSessionRequest(sessionId, methodAndTarget, body, text) -> a request that carries
//                       the session's cookie, with the form body (none when empty); the
//                       request reads `text`, which must outlive it.
#ifndef SHARED_WEB_INTERFACE_TESTING_TEST_WEB_INTERFACE_H
#define SHARED_WEB_INTERFACE_TESTING_TEST_WEB_INTERFACE_H

#include <functional>
#include <memory>
#include <string>

#include "shared/web/http/http_request.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/web_area.h"

inline std::string UrlEncoded(const std::string& text) {
  CStr encoded(text.c_str());
  encoded.UrlEncode();
  return encoded.GetTextOrEmpty();
}

inline std::unique_ptr<CHTTPRequest> MakeSessionRequest(const std::string& sessionId,
                                                       const std::string& methodAndTarget,
                                                       const std::string& body, CStr& text) {
  std::string raw = methodAndTarget + " HTTP/1.1\r\nHost: h\r\nCookie: secureid=" + sessionId + "\r\n";
  if (!body.empty()) {
    raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n";
  }
  raw += "\r\n";
  const int32_t headLength = static_cast<int32_t>(raw.size());
  raw += body;
  text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
  auto request = std::make_unique<CHTTPRequest>();
  request->Load(0, "127.0.0.1", body.empty() ? text.GetLength() : headLength, &text, nullptr);
  return request;
}

class CTestWebInterface : public CHTTPInterface {
 public:
  CTestWebInterface() : CHTTPInterface(8, 0) {}

  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override {
    CWebRequestContext ctx(session, &request, nullptr);
    return HandleWebRequest(ctx, response, challenge);
  }
};

class CTestWebArea : public CWebArea {
 public:
  using Page = std::function<int32_t(CWebArea& area, CWebRequestContext& ctx, CSZList& parts,
                                     CStr& headers, CStr& body)>;

  CTestWebArea(CHTTPInterface* server, const char* name, int32_t level)
      : CWebArea(server, name) {
    SetAccessLevel(level);
  }

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override {
    (void)clientAddress;
    ++requests;
    if (page) return page(*this, ctx, pathParts, headers, body);
    std::string text = std::string(GetKey()) + "|";
    for (int32_t i = 0; i < pathParts.GetCount(); ++i) {
      if (i > 0) text += "/";
      text += pathParts.GetAt(i);
    }
    body.Append(text.c_str());
    return 200;
  }

  Page page;
  int requests = 0;
};

#endif  // SHARED_WEB_INTERFACE_TESTING_TEST_WEB_INTERFACE_H
