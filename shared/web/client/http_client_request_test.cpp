// CHTTPClientRequest: the request text it formats and the response head it reads.
#include "shared/web/client/http_client_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the string from the stored length, so a zero byte in the output would not cut the
// comparison short.
std::string Formatted(const CHTTPClientRequest& request, const char* host = "h.test") {
  CStr out;
  request.Format(host, out);
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

TEST(HttpClientRequestTest, PathIsTrimmedAndInnerBlanksEscaped) {
  CHTTPClientRequest request;
  EXPECT_TRUE(request.SetPath(" \t/a b/c d\r\n"));
  EXPECT_STREQ(request.path.GetTextOrEmpty(), "/a%20b/c%20d");
  // The stored path is already escaped and "%" is not escaped again, so this equals the current
  // value and reports no change.
  EXPECT_FALSE(request.SetPath("/a%20b/c%20d"));
}

TEST(HttpClientRequestTest, HeadersReplaceTheFirstLineWithTheirName) {
  CHTTPClientRequest request;
  request.SetHeader("Hostname", "other");
  request.SetHeader("X-A:", "1");
  request.SetHeader("x-a", "2");
  // A name replaces the first line that begins with it, a longer name's line included.
  request.SetHeader("Host:", "h.test");
  // "x-a" replaced the "X-A: 1" line despite its case, and "Host:" removed "Hostname: other". Each
  // new line went to the end, which gives this order.
  ASSERT_EQ(request.headers->GetCount(), 2);
  EXPECT_STREQ(request.headers->GetAt(0), "x-a: 2");
  EXPECT_STREQ(request.headers->GetAt(1), "Host: h.test");
  EXPECT_STREQ(request.GetRequestHeader("host"), "h.test");
  EXPECT_TRUE(request.RemoveHeader("X-A"));
  EXPECT_EQ(request.GetRequestHeader("X-A"), nullptr);
  EXPECT_TRUE(request.ClearHeaders());
  // The first call removed the remaining Host line, so the second finds nothing to clear.
  EXPECT_FALSE(request.ClearHeaders());
}

TEST(HttpClientRequestTest, FormatsHeadBodyAndLength) {
  CHTTPClientRequest request;
  request.SetPath("/p");
  request.SetMethod("POST");
  request.SetHeader("X-A", "1");
  EXPECT_EQ(Formatted(request), "POST /p HTTP/1.0\r\nX-A: 1\r\nHost: h.test\r\n\r\n");
  request.AppendBody("abc");
  request.AppendBody(2, "de");
  // The two pieces join to 3 + 2 = 5 bytes, and the computed length stands ahead of the caller's
  // own headers.
  EXPECT_EQ(Formatted(request),
            "POST /p HTTP/1.0\r\nContent-Length: 5\r\nX-A: 1\r\nHost: h.test\r\n\r\nabcde");
  // The caller's own length and Host lines win.
  request.SetHeader("Content-Length", "5");
  request.SetHeader("host", "given.test");
  EXPECT_EQ(Formatted(request),
            "POST /p HTTP/1.0\r\nX-A: 1\r\nContent-Length: 5\r\nhost: given.test\r\n\r\nabcde");
  // An empty body text sends no length.
  CStr empty;
  // Passing an empty text drops "abcde" without storing a new body, so GetBodyLength returns to 0.
  request.SetBody(&empty);
  request.ClearHeaders();
  EXPECT_EQ(Formatted(request), "POST /p HTTP/1.0\r\nHost: h.test\r\n\r\n");
}

TEST(HttpClientRequestTest, DefaultHeadersAndIfModifiedSinceInUtc) {
  CHTTPClientRequest request;
  EXPECT_TRUE(request.SetDefaultAcceptHeaders());
  // The values now equal the defaults, so nothing is rewritten and the call reports no change.
  EXPECT_FALSE(request.SetDefaultAcceptHeaders());
  EXPECT_EQ(request.headers->GetCount(), 8);
  EXPECT_STREQ(request.GetRequestHeader("Connection"), "Keep-Alive");
  request.SetIfModifiedSince(784111777);
  EXPECT_STREQ(request.GetRequestHeader("If-Modified-Since"), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Zero is raised to 1, hence the single second in the expected date. The earlier line is
  // replaced, not joined by a second one.
  request.SetIfModifiedSince(0);
  EXPECT_STREQ(request.GetRequestHeader("If-Modified-Since"), "Thu, 01 Jan 1970 00:00:01 GMT");
}

TEST(HttpClientRequestTest, ReadsTheResponseHead) {
  CHTTPClientRequest request;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nSet-Cookie: a=1; Path=/\r\n"
      "set-cookie: lower=1\r\nSet-Cookie:b=2\r\nX-Content-Length-Note: 7\r\n\r\n";
  request.SetResponseHead(static_cast<int32_t>(head.size()), head.c_str());
  EXPECT_EQ(request.GetContentLength(), 42);
  EXPECT_STREQ(request.GetHeaderValue("content-length:"), "42");
  // "Content" begins two words but is no complete header name here, so the colon test rejects it.
  EXPECT_EQ(request.GetHeaderValue("Content"), nullptr);
  CSZList* cookies = request.GetSetCookies();
  // The list matches "Set-Cookie:" in exactly this case, so the lower-case line is not among the
  // two. The blank after the colon is optional, as "b=2" shows.
  ASSERT_EQ(cookies->GetCount(), 2);
  EXPECT_STREQ(cookies->GetAt(0), "a=1; Path=/");
  EXPECT_STREQ(cookies->GetAt(1), "b=2");
  request.ResetResponse();
  EXPECT_EQ(request.status, CHTTPClientRequest::kNoStatus);
  // ResetResponse must drop the cached lines too, or the old length would still be found.
  EXPECT_EQ(request.GetHeaderValue("Content-Length"), nullptr);
}

TEST(HttpClientRequestTest, OnlyPlainDecimalLengthsCount) {
  // Pairs of header text and expected result, where -1 means unusable. The last two rows lie on
  // either side of the 64-bit limit: twenty nines overflow, while INT64_MAX itself is accepted.
  const char* const kLengths[][2] = {
      {"0", "0"}, {"17 ", "17"}, {"-1", "-1"}, {"+5", "-1"}, {"1 2", "-1"}, {"0x10", "-1"},
      {"99999999999999999999", "-1"}, {"9223372036854775807", "9223372036854775807"},
  };
  for (const auto& entry : kLengths) {
    SCOPED_TRACE(entry[0]);
    CHTTPClientRequest request;
    const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + entry[0] + "\r\n\r\n";
    request.SetResponseHead(static_cast<int32_t>(head.size()), head.c_str());
    EXPECT_EQ(request.GetContentLength(), std::stoll(entry[1]));
  }
}

}  // namespace
