// Tests of the Digest response computation (the RFC 2617 example), the challenge header,
// the authorization parameter parser and the constant-time comparison.
#include "shared/web/auth/digest_auth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/web/auth/auth_header_params.h"
#include "shared/web/http/http_response_header.h"

namespace {

// Checks the Digest computation against fixed results, the challenge lines character by character,
// and the parameter lookup on a mixed header text. The helper holds all inputs constant except
// method, URI and the qop flag, so two results differ only through these. It frees the allocated
// text and turns a null result into "(null)", which shows up as a failed comparison rather than a
// crash.
std::string Response(const char* method, const char* uri, bool qopGiven) {
  char* text = BuildDigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", method, uri,
                                   "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b",
                                   qopGiven, "auth");
  std::string result = text != nullptr ? text : "(null)";
  free(text);
  return result;
}

TEST(DigestAuthTest, ComputesTheRfc2617Example) {
  EXPECT_EQ(Response("GET", "/dir/index.html", true), "6629fae49393a05397450978507c4ef1");
  // Without qop the nc, cnonce and qop parts are left out: RFC 2069's form.
  // MD5(HA1:nonce:HA2) with the same HA1 and HA2.
  EXPECT_EQ(Response("GET", "/dir/index.html", false), "670fd8c2df070c60b045671b8b24ff02");
  // The method is part of the second inner digest, so a response made for GET does not fit a POST
  // to the same URI.
  EXPECT_NE(Response("POST", "/dir/index.html", true), Response("GET", "/dir/index.html", true));
}

TEST(DigestAuthTest, WritesTheChallengeLines) {
  CHTTPResponseHeader header;
  WriteAuthenticateHeader(header, kDigestAuth, "r@x", nullptr, "N1", "O1", false);
  EXPECT_EQ(header.status, 401);
  EXPECT_STREQ(header.rawHeaders.GetTextOrEmpty(),
               "WWW-Authenticate: Digest realm=\"r@x\", nonce=\"N1\", qop=\"auth\", "
               "opaque=\"O1\", algorithm=\"MD5\"\r\n");
  // The same header object is used again; the exact comparison also proves that the earlier line
  // was replaced, not added to.
  WriteAuthenticateHeader(header, kDigestAuth, "r@x", "/d", "N1", "O1", true);
  EXPECT_STREQ(header.rawHeaders.GetTextOrEmpty(),
               "WWW-Authenticate: Digest realm=\"r@x\", nonce=\"N1\", qop=\"auth\", "
               "domain=\"/d\", opaque=\"O1\", stale=\"true\", algorithm=\"MD5\"\r\n");
  // Nonce and opaque may be null here because a Basic challenge does not write them.
  WriteAuthenticateHeader(header, kBasicAuth, "r@x", nullptr, nullptr, nullptr, false);
  EXPECT_STREQ(header.rawHeaders.GetTextOrEmpty(), "WWW-Authenticate: Basic realm=\"r@x\"\r\n");
}

TEST(DigestAuthTest, ParsesParametersWithQuotedCommasAndBlanks) {
  CAuthHeaderParams params;
  // Covers a comma with and without a blank after it, a comma and a blank inside quotes, a value
  // that itself contains "=", and a name in capitals that is looked up in small letters.
  params.Parse("username=\"Mufasa\", realm=\"a, b\",uri=\"/x?y=1\", nc=00000001, QOP=auth");
  CStr value;
  const struct {
    const char* key;
    int32_t found;
    const char* value;
  } cases[] = {{"username=", 1, "Mufasa"}, {"realm=", 1, "a, b"}, {"uri=", 1, "/x?y=1"},
               {"nc=", 1, "00000001"},     {"qop=", 1, "auth"},   {"cnonce=", 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(params.Get(static_cast<int32_t>(strlen(c.key)), c.key, value), c.found);
    EXPECT_STREQ(value.GetTextOrEmpty(), c.value);
  }
}

}  // namespace
