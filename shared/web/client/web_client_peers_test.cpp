// CWebClient against real servers on loopback: nginx (plain and HTTPS, conditional
// requests, a host name the certificate does not carry), lighttpd (Digest logins with an
// htdigest file, redirects into the protected area), an NTLM server whose challenge
// gss-ntlmssp makes, tinyproxy (a CERN proxy set directly and through http_proxy) and a
// SOCKS 5 proxy.
#include "shared/web/client/web_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "shared/web/client/testing/lighttpd_server.h"
#include "shared/web/client/testing/nginx_server.h"
#include "shared/web/client/testing/python_http_peer.h"
#include "shared/web/client/testing/python_ntlm_http_peer.h"
#include "shared/web/client/testing/python_socks_proxy.h"
#include "shared/web/client/testing/tinyproxy_server.h"
#include "shared/web/client/testing/web_client_fetch.h"

namespace {

using WebClientNginxTest = WebClientTLSFixture;

// Fetches each URL once over the client's own socket and once through the library, then checks
// status, body and head, so that a caller can switch transports without seeing a difference.
TEST_F(WebClientNginxTest, BothTransportsGiveTheSameAnswerPlainAndOverTLS) {
  NginxServer nginx;
  std::string binary;
  // The index / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, but
  // index 256 gives 1792 + 1, which masks to 1. A block of 256 bytes that is lost or sent twice
  // therefore changes the body.
  for (int index = 0; index < 200000; index++) binary.push_back(static_cast<char>((index * 7 + index / 251) & 0xFF));
  ASSERT_TRUE(nginx.WriteFile("hello.txt", "hello from nginx\n"));
  ASSERT_TRUE(nginx.WriteFile("data.bin", binary));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  const struct {
    std::string url;
    // What the client hands on, not what the server sent: Execute drops the body of a 404, so that
    // case expects an empty one.
    std::string body;
    int32_t status;
  } kCases[] = {
      {nginx.PlainUrl("/hello.txt"), "hello from nginx\n", 200},
      {nginx.TlsUrl("/hello.txt"), "hello from nginx\n", 200},
      {nginx.PlainUrl("/data.bin"), binary, 200},
      {nginx.TlsUrl("/data.bin"), binary, 200},
      {nginx.TlsUrl("/missing.txt"), "", 404},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const Fetched own = Fetch(false, c.url);
    const Fetched library = Fetch(true, c.url);
    EXPECT_EQ(own.status, c.status);
    EXPECT_EQ(library.status, c.status);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 200000-byte bodies on a
    // mismatch.
    EXPECT_TRUE(own.body == c.body);
    EXPECT_TRUE(library.body == c.body);
    // The two responses may be made in different seconds, so the Date line is left out; the rest
    // of the head must match exactly.
    EXPECT_EQ(WithoutDateLine(own.head), WithoutDateLine(library.head));
  }
}

TEST_F(WebClientNginxTest, ConditionalRequestsAndWrongHostNames) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.WriteFile("hello.txt", "hello from nginx\n"));
  ASSERT_TRUE(nginx.Start()) << nginx.Failure();
  for (bool library : {false, true}) {
    SCOPED_TRACE(TransportName(library));
    // The date lies a minute ahead, later than the file written just above, so the server has
    // nothing newer to send.
    const Fetched unchanged = Fetch(library, nginx.TlsUrl("/hello.txt"),
                                    [](CWebClient& client) { client.SetIfModifiedSince(time(nullptr) + 60); });
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_EQ(unchanged.body, "");
    // The head stays readable although the status is not a success; only the body is dropped.
    EXPECT_NE(unchanged.head.find("HTTP/1.1 304"), std::string::npos);
    // 1000 seconds after the epoch is still on 1 January 1970, so the file counts as changed and
    // comes back whole.
    const Fetched changed = Fetch(library, nginx.PlainUrl("/hello.txt"),
                                  [](CWebClient& client) { client.SetIfModifiedSince(1000); });
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "hello from nginx\n");
    // 127.0.0.2 reaches the same server, but its certificate does not name that address.
    const Fetched refused = Fetch(library, nginx.TlsUrl("/hello.txt", "127.0.0.2"));
    // On the own socket the TCP connect succeeds, since OpenSocket waits only until the socket is
    // writable. The rejected certificate surfaces when Execute sends the request, hence -2 and not
    // the -1 of a failed connect.
    EXPECT_EQ(refused.status, -2);
    EXPECT_FALSE(refused.hasBody);
  }
}

// A wrong password is answered once; the second 401 is answered only if its challenge is marked
// stale, so it becomes the result. With an empty password Execute answers no challenge at all. The
// login survives the redirect from /old because host and port stay the same.
TEST(WebClientLighttpdTest, DigestLoginsAndRedirectsIntoTheProtectedArea) {
  LighttpdServer lighttpd;
  lighttpd.AddUser("alice", "wonder land");
  ASSERT_TRUE(lighttpd.WriteFile("plain.txt", "public\n"));
  ASSERT_TRUE(lighttpd.WriteFile("private/secret.txt", "only for alice\n"));
  ASSERT_TRUE(lighttpd.Start()) << lighttpd.Failure();
  const struct {
    const char* path;
    const char* password;
    int32_t status;
    const char* body;
  } kCases[] = {
      {"/private/secret.txt", "wonder land", 200, "only for alice\n"},
      {"/private/secret.txt", "wrong", 401, ""},
      {"/private/secret.txt", "", 401, ""},
      {"/old", "wonder land", 200, "only for alice\n"},
      {"/moved", "", 200, "public\n"},
  };
  for (bool library : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(TransportName(library)) + " " + c.path + " " + c.password);
      const Fetched fetched = Fetch(library, lighttpd.Url(c.path), [&](CWebClient& client) {
        client.login.Set(kSaslMechanismHttpDigest, "alice", c.password, 0, nullptr);
      });
      EXPECT_EQ(fetched.status, c.status);
      EXPECT_EQ(fetched.body, c.body);
    }
  }
}

// The peer puts its connection number in the body. "connection 1" shows that the challenge and the
// answer shared one connection, to which an NTLM login is bound; a reconnect between them would
// raise the number.
TEST(WebClientNtlmTest, OwnSocketLogsInOnOneConnection) {
  // Serves only the request without a login at the end; the login cases each start their own peer.
  PythonNtlmHttpPeer server;
  ASSERT_TRUE(server.Start("alice:Secret12")) << server.Failure();
  const struct {
    const char* user;
    const char* password;
    int32_t status;
    const char* body;
  } kCases[] = {
      // The domain in front of the user is the server's to name.
      {"CORP\\alice", "Secret12", 200, "welcome alice on connection 1"},
      {"alice", "Secret12", 200, "welcome alice on connection 1"},
      {"alice", "Secret13", 401, ""},
      {"mallory", "Secret12", 401, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.password);
    PythonNtlmHttpPeer fresh;  // connections counted from one for each login
    ASSERT_TRUE(fresh.Start("alice:Secret12")) << fresh.Failure();
    const Fetched fetched = Fetch(false, fresh.Url("/report"), [&](CWebClient& client) {
      client.login.Set(kSaslMechanismNtlm, c.user, c.password, 0, nullptr);
    });
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.body, c.body);
  }
  // Without a login the server's 401 is the answer.
  EXPECT_EQ(Fetch(false, server.Url("/report")).status, 401);
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* newName, const std::string& value) : name(newName) {
    const char* old = getenv(name);
    // Copied before setenv runs, which may invalidate the pointer getenv returned.
    if (old != nullptr) saved = old, hadValue = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (hadValue) {
      setenv(name, saved.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  // Kept as a pointer, not a copy, so the text must outlive the object; the string literals used
  // here do.
  const char* name;
  std::string saved;
  // Tells a variable that was set but empty from one that was not set, which the destructor must
  // remove again.
  bool hadValue = false;
};

TEST(WebClientProxyTest, CernProxySetDirectlyAndThroughTheEnvironment) {
  TinyproxyServer proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Failure();
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  // An inherited no_proxy that names loopback could make the environment case bypass the proxy.
  const ScopedEnvironment noProxy("no_proxy", "");
  const ScopedEnvironment httpProxy("http_proxy", "http://" + proxy.Address());
  const struct {
    int32_t type;
    bool throughProxy;
  } kCases[] = {
      {kWebProxyCern, true},
      {kWebProxyPreconfig, true},
      {kWebProxyDirect, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    // Uses the library transport, because OpenSocket connects straight to the endpoint's host.
    const Fetched fetched = Fetch(true, peer.Url("/echo"), [&](CWebClient& client) {
      // The same address is passed for each type, so the direct case shows that the type alone
      // decides whether it is used.
      client.SetProxy(c.type, "127.0.0.1", proxy.Port(), "", "");
    });
    EXPECT_EQ(fetched.status, 200);
    // The peer echoes the request it received, so the proxy's mark appears in the body only if the
    // request passed through it.
    EXPECT_EQ(fetched.body.find("qzvproxy") != std::string::npos, c.throughProxy) << fetched.body;
  }
  // A new client goes direct until a proxy is set, whatever the environment says.
  EXPECT_EQ(Fetch(true, peer.Url("/echo")).body.find("qzvproxy"), std::string::npos);
}

TEST(WebClientProxyTest, SocksProxy) {
  PythonSocksProxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Failure();
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  const Fetched fetched = Fetch(true, peer.Url("/echo"), [&](CWebClient& client) {
    client.SetProxy(kWebProxySocks, "127.0.0.1", proxy.Port(), "", "");
  });
  EXPECT_EQ(fetched.status, 200);
  // The request line carries the bare path, as for a direct request, since a SOCKS proxy only
  // relays the bytes.
  EXPECT_EQ(fetched.body.rfind("GET /echo HTTP/1.0\r\n", 0), 0u);
  // Compares the whole log, so a second connection through the proxy would fail the test too.
  EXPECT_EQ(proxy.Connections(), "CONNECT 127.0.0.1:" + std::to_string(peer.Port()) + "\n");
}

}  // namespace
