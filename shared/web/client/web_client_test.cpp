// CWebClient against a Python HTTP server on loopback: bodies in every framing, replies
// that are no HTTP, limits, redirects (the own socket's rules and what crosses to another
// host), TLS, and the same answers through both transports.
#include "shared/web/client/web_client.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/web/client/testing/python_http_peer.h"
#include "shared/web/client/testing/web_client_fetch.h"

namespace {

class WebClientTest : public WebClientTLSFixture {
 protected:
  void SetUp() override {
    WebClientTLSFixture::SetUp();
    ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  }

  PythonHttpPeer peer;
};

TEST_F(WebClientTest, BodiesInEveryFramingThroughBothTransports) {
  const std::string chunked = "Hello, chunked " + [] {
    std::string world;
    for (int index = 0; index < 1000; index++) world += "world";
    return world;
  }();
  const struct {
    const char* path;
    std::string body;
  } kCases[] = {
      {"/chunked", chunked},
      {"/close", "until the end"},
      {"/big?n=300000", std::string(300000, 'b')},
      {"/big?n=0", ""},
  };
  for (bool library : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(TransportName(library)) + " " + c.path);
      const Fetched fetched = Fetch(library, peer.Url(c.path));
      EXPECT_EQ(fetched.status, 200);
      EXPECT_TRUE(fetched.hasBody);
      EXPECT_EQ(fetched.body.size(), c.body.size());
      EXPECT_TRUE(fetched.body == c.body);
      EXPECT_EQ(fetched.head.rfind("HTTP/1.", 0), 0u) << fetched.head;
      EXPECT_EQ(fetched.head.substr(fetched.head.size() - 4), "\r\n\r\n");
    }
  }
}

TEST_F(WebClientTest, FailuresAreNeverAStatus) {
  const struct {
    const char* path;
    int32_t result;
    int64_t maxBody;
    int32_t receiveSeconds;
  } kCases[] = {
      {"/nohttp", -3, 0, 10},          // no "HTTP/1." status line
      {"/bighead", -3, 0, 10},         // a head past 64 KB
      {"/big?n=5000", -10003, 1000, 10},  // a body past the limit
      {"/short", -7, 0, 10},           // the connection ended inside the body
      {"/slow", -4, 0, 1},             // the server went quiet
  };
  for (bool library : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(TransportName(library)) + " " + c.path);
      const Fetched fetched = Fetch(
          library, peer.Url(c.path), [&](CWebClient& client) { client.SetMaxBodyBytes(c.maxBody); },
          c.receiveSeconds);
      EXPECT_EQ(fetched.status, c.result);
    }
  }
  // Nobody listens: the connection cannot be made.
  const int closedPort = FreeLoopbackPort();
  for (bool library : {false, true}) {
    EXPECT_EQ(Fetch(library, "http://127.0.0.1:" + std::to_string(closedPort) + "/").status, -1)
        << TransportName(library);
  }
}

TEST_F(WebClientTest, SendsBodyAndReadsHeaders) {
  for (bool library : {false, true}) {
    SCOPED_TRACE(TransportName(library));
    const Fetched echoed = Fetch(library, peer.Url("/echo?x=a%20b"), [](CWebClient& client) {
      client.request.SetMethod("POST");
      client.request.SetContentType("text/plain");
      client.request.AppendBody("field=value");
    });
    ASSERT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.body.rfind("POST /echo?x=a%20b HTTP/1.0\r\n", 0), 0u) << echoed.body;
    EXPECT_NE(echoed.body.find("Content-Length: 11\r\n"), std::string::npos);
    EXPECT_NE(echoed.body.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(echoed.body.substr(echoed.body.size() - 15), "\r\n\r\nfield=value");

    CWebClient client(library, "qzv-test");
    client.SetURL(peer.Url("/cookies").c_str());
    ASSERT_EQ(client.ExecuteWinInet(nullptr, nullptr, 5, 10), 200);
    CSZList* cookies = client.request.GetSetCookies();
    ASSERT_EQ(cookies->GetCount(), 2);
    EXPECT_STREQ(cookies->GetAt(0), "first=1; Path=/");
    EXPECT_STREQ(client.request.GetHeaderValue("content-length"), "2");
    EXPECT_EQ(client.request.status, 200);
  }
}

TEST_F(WebClientTest, OwnSocketRedirectRules) {
  // A redirect to the same host, port and path is not followed.
  EXPECT_EQ(Fetch(false, peer.Url("/loop")).status, 302);
  // Two redirects per execution are followed (a relative Location stays on the server)...
  const Fetched two = Fetch(false, peer.Url("/hop?n=2"));
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.body, "arrived");
  // ... and the third 302 is the answer; the client's URL is its own again afterwards.
  CWebClient client(false, "qzv-test");
  client.SetURL(peer.Url("/hop?n=3").c_str());
  client.request.SetHeader("X-Kept", "1");
  EXPECT_EQ(client.ExecuteWinInet(nullptr, nullptr, 5, 10), 302);
  EXPECT_STREQ(client.endpoint.host.GetTextOrEmpty(), "127.0.0.1");
  EXPECT_EQ(client.endpoint.port, peer.Port());
  EXPECT_STREQ(client.request.path.GetTextOrEmpty(), "/hop?n=3");
  EXPECT_STREQ(client.request.GetRequestHeader("Host"), "127.0.0.1");
  EXPECT_STREQ(client.request.GetRequestHeader("X-Kept"), "1");
  // The library follows the whole chain.
  EXPECT_EQ(Fetch(true, peer.Url("/hop?n=3")).body, "arrived");
}

TEST_F(WebClientTest, CredentialsDoNotFollowToAnotherHostOrToPlainText) {
  PythonHttpPeer otherHost;
  ASSERT_TRUE(otherHost.Start("127.0.0.2", false)) << otherHost.Failure();
  PythonHttpPeer secure;
  ASSERT_TRUE(secure.Start("127.0.0.1", true)) << secure.Failure();
  const auto withSecrets = [](CWebClient& client) {
    client.request.SetHeader("Authorization", "Basic c2VjcmV0");
    client.request.SetHeader("Cookie", "session=secret");
    client.request.SetHeader("X-Plain", "kept");
  };
  const struct {
    std::string url;
    bool secretsArrive;
  } kCases[] = {
      {peer.Url("/redirect?to=" + peer.Url("/echo")), true},
      {peer.Url("/redirect?to=" + otherHost.Url("/echo")), false},
      {secure.Url("/redirect?to=" + peer.Url("/echo")), false},
  };
  for (bool library : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(TransportName(library)) + " " + c.url);
      const Fetched fetched = Fetch(library, c.url, withSecrets);
      ASSERT_EQ(fetched.status, 200);
      EXPECT_NE(fetched.body.find("X-Plain: kept"), std::string::npos) << fetched.body;
      EXPECT_EQ(fetched.body.find("secret") != std::string::npos, c.secretsArrive) << fetched.body;
    }
  }
}

TEST_F(WebClientTest, HttpsIsVerifiedAndNeverPlainText) {
  PythonHttpPeer secure;
  ASSERT_TRUE(secure.Start("127.0.0.1", true)) << secure.Failure();
  for (bool library : {false, true}) {
    SCOPED_TRACE(TransportName(library));
    const Fetched fetched = Fetch(library, secure.Url("/echo"));
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body.rfind("GET /echo HTTP/1.0\r\n", 0), 0u);
    // A server whose certificate is not from a trusted authority is refused ...
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(nullptr, nullptr), 0);
    EXPECT_EQ(Fetch(library, secure.Url("/echo")).status, -2);
    // ... unless the endpoint allows unverified peers.
    EXPECT_EQ(Fetch(library, secure.Url("/echo"),
                    [](CWebClient& client) { client.endpoint.SetAllowUnverifiedPeer(1); })
                  .status,
              200);
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(GetTestPki().caCertificate.c_str(), nullptr), 0);
  }
  // Without the TLS layer the own socket does not connect at all, rather than send the
  // request in plain text.
  StopTLSLayer();
  EXPECT_EQ(Fetch(false, peer.Url("/echo").replace(0, 4, "https")).status, -1);
}

}  // namespace
