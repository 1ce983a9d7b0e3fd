// Test helper: one request of a CWebClient through either transport, with its answer
// taken apart; and a fixture with the TLS layer started and trusting the test PKI.
//
// Interface: Fetch(library, url, prepare, receiveSeconds) -> Fetched {status, head, body,
//   hasBody}; prepare (may be empty) sets the client up after SetURL; TransportName;
//   WithoutDateLine(head); WebClientTLSFixture (SetUp/TearDown).
#ifndef SHARED_WEB_CLIENT_TESTING_WEB_CLIENT_FETCH_H
#define SHARED_WEB_CLIENT_TESTING_WEB_CLIENT_FETCH_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/web/client/web_client.h"

struct Fetched {
  int32_t status = 0;
  std::string head;
  std::string body;
  bool hasBody = false;
};

inline std::string TextOf(const std::unique_ptr<CStr>& text) {
  return text ? std::string(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength())) : std::string();
}

inline Fetched Fetch(bool library, const std::string& url, const std::function<void(CWebClient&)>& prepare = {},
                     int32_t receiveSeconds = 10) {
  CWebClient client(library, "qzv-test");
  EXPECT_EQ(client.HasInternetSession(), library);
  client.SetURL(url.c_str());
  if (prepare) prepare(client);
  Fetched fetched;
  std::unique_ptr<CStr> head;
  std::unique_ptr<CStr> body;
  fetched.status = client.ExecuteWinInet(&head, &body, 5, receiveSeconds);
  fetched.head = TextOf(head);
  fetched.body = TextOf(body);
  fetched.hasBody = body != nullptr;
  return fetched;
}

inline const char* TransportName(bool library) { return library ? "library" : "own socket"; }

// The head without its Date line, which may differ between two requests.
inline std::string WithoutDateLine(const std::string& head) {
  const size_t start = head.find("\r\nDate: ");
  if (start == std::string::npos) return head;
  const size_t end = head.find("\r\n", start + 2);
  return head.substr(0, start) + head.substr(end);
}

class WebClientTLSFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetTestPki().ok);
    ASSERT_EQ(StartTLSLayer(), 0);
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(GetTestPki().caCertificate.c_str(), nullptr), 0);
  }
  void TearDown() override { StopTLSLayer(); }
};

#endif  // SHARED_WEB_CLIENT_TESTING_WEB_CLIENT_FETCH_H
