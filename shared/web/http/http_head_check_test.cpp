// Tests of CheckHTTPRequestHead: the request line, header syntax, and the framing
// decisions that keep requests from being smuggled.
#include "shared/web/http/http_head_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds complete request heads to CheckHTTPRequestHead and compares the status and, for accepted
// heads, the facts read from them. Check passes the string as size and pointer, so a head with a
// zero byte inside arrives in full. One test is a table of acceptable heads with the facts
// expected of each, the other a table of heads with the refusal status each must get. Every row
// starts with fresh facts, so none depends on the row before it.
int32_t Check(const std::string& head, CHTTPHeadFacts& facts) {
  return CheckHTTPRequestHead(static_cast<int32_t>(head.size()), head.data(), facts);
}

TEST(HTTPHeadCheckTest, ReadsFramingAndConnectionFacts) {
  const struct {
    // The accepted oddities matter as much as the plain rows: empty list elements and a parameter
    // around "chunked" are dropped, and a header value may hold a control byte or a byte above
    // 0x7F, though a header name may not.
    std::string head;
    // The version answered with, not the one sent: HTTP/1.9 is expected as 1.
    int32_t minor;
    // -1 means that no Content-Length line was there, which is different from a length of 0.
    int64_t contentLength;
    bool chunked;
    // In the row with two Content-Type lines the first one counts, so the boundary stays "xy"
    // despite the text/plain after it.
    const char* boundary;
    // HTTP/1.0 is expected to close even when it asks for keep-alive, and in HTTP/1.1 "close" wins
    // over a Keep-Alive in the same list.
    bool keepAlive;
    bool expectsContinue;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 1, -1, false, "", true, false},
      {"GET / HTTP/1.0\r\n\r\n", 0, -1, false, "", false, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, -1, false, "", false, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Keep-Alive, CLOSE\r\n\r\n", 1, -1, false, "",
       false, false},
      {"GET / HTTP/1.9\r\nHost: a\r\n\r\n", 1, -1, false, "", true, false},
      {"POST /f HTTP/1.1\r\nhost: a\r\ncontent-length:  0042 \r\n\r\n", 1, 42, false, "",
       true, false},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n", 1, -1, true, "",
       true, false},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: ,chunked ;x=1,\r\n\r\n", 1, -1, true,
       "", true, false},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=xy\r\n"
       "Content-Type: text/plain\r\nContent-Length: 9\r\nExpect: 100-Continue\r\n\r\n",
       1, 9, false, "xy", true, true},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\nX-Odd: \x01\x80 value\t\r\n\r\n", 1, -1, false, "",
       true, false},
  };
  for (const auto& c : cases) {
    CHTTPHeadFacts facts;
    // Stops the test at a head that is wrongly refused, because its facts would say nothing.
    ASSERT_EQ(0, Check(c.head, facts)) << c.head;
    EXPECT_EQ(c.minor, facts.minorVersion) << c.head;
    EXPECT_EQ(c.contentLength, facts.contentLength) << c.head;
    EXPECT_EQ(c.chunked, facts.chunked) << c.head;
    EXPECT_STREQ(c.boundary, facts.boundary.GetTextOrEmpty()) << c.head;
    EXPECT_EQ(c.keepAlive, facts.keepAlive) << c.head;
    EXPECT_EQ(c.expectsContinue, facts.expectsContinue) << c.head;
  }
}

TEST(HTTPHeadCheckTest, RefusesAmbiguousAndMalformedHeads) {
  using namespace std::string_literals;
  // Ends its own line but not the head, so rows can put further headers behind it and add the
  // empty line themselves. With it in place an HTTP/1.1 row is not refused merely for a missing
  // Host, which would hide the fault under test.
  const std::string host = "Host: a\r\n";
  const struct {
    // The row with the zero byte needs the "s" suffix: a plain literal would be cut at the zero
    // when appended, and the faulty byte would never reach the check.
    std::string head;
    // Neighbouring rows separate the statuses: a length of twenty nines is 413 but one ending in
    // "x" is 400, and "gzip, chunked" is 501 while "chunked, gzip" is 400.
    int32_t status;
  } cases[] = {
      // The request line.
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1 \r\n" + host + "\r\n", 400},
      {"G(T / HTTP/1.1\r\n" + host + "\r\n", 400},
      {" GET / HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /a\x7F HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET / http/1.1\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.10\r\n" + host + "\r\n", 400},
      {"GET / HTTP/2.0\r\n" + host + "\r\n", 505},
      {"GET / HTTP/0.9\r\n\r\n", 505},
      // Header syntax.
      {"GET / HTTP/1.1\r\n" + host + " folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\tX: y\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "Bad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "Bad-Name : x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "NoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + ": empty name\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X: a\rb\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X: a\nY: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X: a\0b\r\n\r\n"s, 400},
      // Host.
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      // Content-Length.
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5, 5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: +5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length:\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 9999999999999999999x\r\n\r\n", 400},
      // Transfer-Encoding.
      {"POST / HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding:\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: xchunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      // A multipart body that could not be split.
      {"POST / HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host +
           "Content-Type: multipart/form-data; boundary=\"\"\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    CHTTPHeadFacts facts;
    // Only the status is compared, since facts may be half filled when a head is refused. A
    // failing row does not keep the later ones from running.
    EXPECT_EQ(c.status, Check(c.head, facts)) << c.head;
  }
}

}  // namespace
