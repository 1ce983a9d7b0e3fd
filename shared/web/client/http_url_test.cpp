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

TEST(HttpUrlTest, EmptyAndNullUrlsAreNotSecure) {
  int32_t hostLength = -1;
  EXPECT_EQ(ParseHTTPURLHost(nullptr, nullptr, &hostLength, nullptr), 0);
  EXPECT_EQ(hostLength, 0);
  EXPECT_EQ(ParseHTTPURLHost("", nullptr, nullptr, nullptr), 0);
}

}  // namespace
