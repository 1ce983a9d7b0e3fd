// The URL readers: scheme, host, port and path over a table of URLs.
#include "shared/web/client/http_url.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

struct UrlCase {
  const char* url;
  int32_t secure;
  const char* host;     // the host part ParseHTTPURLHost measures
  int32_t port;
  const char* splitHost;
  const char* splitPath;
};

const UrlCase kCases[] = {
    {"http://example.test/a/b?c=d", 0, "example.test", 80, "example.test", "/a/b?c=d"},
    {"HTTPS://Example.Test/x", 1, "Example.Test", 443, "Example.Test", "/x"},
    {"https://127.0.0.1:8443/status", 1, "127.0.0.1", 8443, "127.0.0.1", "/status"},
    {"http://host_1-a.test:81", 0, "host_1-a.test", 81, "host_1-a.test", "/"},
    {"example.test/path", 0, "example.test", 80, "example.test", "/path"},
    {"http://host.test?q=1", 0, "host.test", 80, "host.test?q=1", "/"},
    {"http://host.test\\share", 0, "host.test", 80, "host.test\\share", "/"},
    // A port that is no number from 1 to 65535 leaves the scheme's port.
    {"http://host.test:99999/", 0, "host.test", 80, "host.test", "/"},
    {"https://host.test:x1/", 1, "host.test", 443, "host.test", "/"},
    // Characters outside a host name end the measured host.
    {"http://bad host/", 0, "bad", 80, "bad host", "/"},
};

TEST(HttpUrlTest, ReadsSchemeHostPortAndPath) {
  for (const UrlCase& c : kCases) {
    SCOPED_TRACE(c.url);
    const char* cursor = nullptr;
    int32_t hostLength = -1;
    int32_t port = -1;
    EXPECT_EQ(ParseHTTPURLHost(c.url, &cursor, &hostLength, &port), c.secure);
    EXPECT_EQ(std::string(cursor, static_cast<size_t>(hostLength)), c.host);
    EXPECT_EQ(port, c.port);
    CStr host;
    CStr path;
    EXPECT_EQ(SplitHTTPURL(c.url, &host, nullptr, &path), c.secure);
    EXPECT_STREQ(host.GetTextOrEmpty(), c.splitHost);
    EXPECT_STREQ(path.GetTextOrEmpty(), c.splitPath);
  }
}

// The host is the one a browser connects to: the authority ends at the first '/', '?',
// '#' or '\\', and the userinfo in front of its last '@' is no part of the host.
TEST(HttpUrlTest, HostIsReadAsABrowserReadsIt) {
  struct Row {
    const char* url;
    const char* host;
    int32_t port;
    const char* authorityEnd;  // what follows the authority
  } rows[] = {
      {"http://user:secret@host.test:8080/x", "host.test", 8080, "/x"},
      {"https://a@b@host.test/", "host.test", 443, "/"},
      {"https://evil.test#@bank.test/", "evil.test", 443, "#@bank.test/"},
      {"https://evil.test?@bank.test/", "evil.test", 443, "?@bank.test/"},
      {"https://evil.test\\@bank.test/", "evil.test", 443, "\\@bank.test/"},
      {"https://bank.test%2Fx@evil.test/", "evil.test", 443, "/"},
      {"http:///host.test/x", "host.test", 80, "/x"},
      {"http://[::1]:8080/", "", 8080, "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const char* cursor = nullptr;
    int32_t hostLength = -1;
    int32_t port = -1;
    ParseHTTPURLHost(row.url, &cursor, &hostLength, &port);
    EXPECT_EQ(std::string(cursor, static_cast<size_t>(hostLength)), row.host);
    EXPECT_EQ(port, row.port);
    HTTPURLAuthority parts;
    SplitHTTPURLAuthority(row.url, &parts);
    EXPECT_STREQ(parts.end, row.authorityEnd);
  }
}

TEST(HttpUrlTest, EmptyAndNullUrlsAreNotSecure) {
  int32_t hostLength = -1;
  EXPECT_EQ(ParseHTTPURLHost(nullptr, nullptr, &hostLength, nullptr), 0);
  EXPECT_EQ(hostLength, 0);
  EXPECT_EQ(ParseHTTPURLHost("", nullptr, nullptr, nullptr), 0);
}

}  // namespace
