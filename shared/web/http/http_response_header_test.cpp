// Tests of response heads byte for byte: the fixed order, the optional lines, byte
// ranges, the error page writer, and header texts that try to split the response.
#include "shared/web/http/http_response_header.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/base/time/cached_clock.h"
#include "shared/web/http/byte_range_list.h"
#include "shared/web/http/http_error_page.h"

namespace {

// Checks response heads by comparing the exact bytes against literal text. Most tests fill a
// header record and pass it to Head, which formats it at the fixed time kNow, so the Date and
// Expires lines are known in advance. The tests of the writer read the system clock through it and
// therefore look for pieces of the text instead of the whole. The last test replaces the cached
// clock's source for a while and puts it back.
constexpr TimeValue kNow = 1796428800;  // Sat, 05 Dec 2026 00:00:00 GMT
constexpr const char* kDateLine = "Date: Sat, 05 Dec 2026 00:00:00 GMT\r\n";
// Expires is kNow - 1, which falls on the day before because kNow is midnight.
constexpr const char* kNoCacheLines =
    "Cache-Control: no-cache\r\nExpires: Fri, 04 Dec 2026 23:59:59 GMT\r\n";

// Copies by length and not up to a NUL, so a stray NUL in the output would show up in a
// comparison.
std::string Text(const CStr& text) {
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

// Formats into an empty string, so the result is the head alone.
std::string Head(const CHTTPResponseHeader& header) {
  CStr out;
  EXPECT_EQ(header.FormatAt(out, kNow), 1);
  return Text(out);
}

// cacheable is set to keep the two no-cache lines away; the fields left at their defaults must add
// nothing.
TEST(HTTPResponseHeader, PlainResponseHasOnlyItsLines) {
  CHTTPResponseHeader header;
  header.minorVersion = 1;
  header.contentLength = 12;
  header.cacheable = 1;
  header.connection.AssignCString("close");
  EXPECT_EQ(Head(header), std::string("HTTP/1.1 200 OK\r\n") + kDateLine +
                              "Content-Length: 12\r\nConnection: close\r\n\r\n");
}

// An untouched record: version 1.0, status 200, no length and not cacheable.
TEST(HTTPResponseHeader, NotCacheableAddsNoCacheAndAnExpiresBeforeTheDate) {
  CHTTPResponseHeader header;
  EXPECT_EQ(Head(header), std::string("HTTP/1.0 200 OK\r\n") + kDateLine + kNoCacheLines + "\r\n");
}

TEST(HTTPResponseHeader, EveryLineInItsPlace) {
  CHTTPResponseHeader header;
  header.minorVersion = 1;
  header.status = 401;
  header.contentLength = 5;
  header.lastModified = 784111777;
  header.contentType.AssignCString("text/plain");
  // The second extra line lacks its CR LF and the raw text below has one; both must come out with
  // exactly one.
  header.extraHeaders.AssignCString("X-First: 1\r\nX-Second: 2");
  header.rawHeaders.AssignCString("WWW-Authenticate: Digest realm=\"r\"\r\n");
  header.acceptRanges.AssignCString("bytes");
  header.connection.AssignCString("close");
  EXPECT_EQ(Head(header), std::string("HTTP/1.1 401 Unauthorized\r\n"
                                      "X-First: 1\r\nX-Second: 2\r\n"
                                      "WWW-Authenticate: Digest realm=\"r\"\r\n") +
                              kDateLine +
                              "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                              "Content-Length: 5\r\n"
                              "Content-Type: text/plain\r\n" +
                              kNoCacheLines +
                              "Accept-Ranges: bytes\r\n"
                              "Connection: close\r\n\r\n");
}

// The length stays at -1, so the empty line follows the Date directly and only the status line
// differs between cases. With an empty reason the blank behind the code remains.
TEST(HTTPResponseHeader, StatusLines) {
  const struct {
    int32_t status;
    int32_t minor;
    const char* line;
  } cases[] = {
      {200, 1, "HTTP/1.1 200 OK\r\n"},
      {423, 1, "HTTP/1.1 423 \r\n"},  // the empty reason text
      {204, 0, "HTTP/1.0 204 No new content\r\n"},
      {599, 1, "HTTP/1.1 599 Unknown\r\n"},
  };
  for (const auto& c : cases) {
    CHTTPResponseHeader header;
    header.status = c.status;
    header.minorVersion = c.minor;
    header.cacheable = 1;
    EXPECT_EQ(Head(header), std::string(c.line) + kDateLine + "\r\n") << c.status;
  }
}

// Both spellings must give the same bytes: a missing line end is added, a present one is not
// doubled.
TEST(HTTPResponseHeader, ExtraLinesGetOneLineEnd) {
  for (const char* extra : {"Allow: GET,POST", "Allow: GET,POST\r\n"}) {
    CHTTPResponseHeader header;
    header.cacheable = 1;
    header.extraHeaders.AssignCString(extra);
    EXPECT_EQ(Head(header), std::string("HTTP/1.0 200 OK\r\nAllow: GET,POST\r\n") + kDateLine +
                                "\r\n");
  }
}

// Puts line breaks into each text field of the record in turn, including a forged second status
// line in the extra headers.
TEST(HTTPResponseHeader, NoFieldCanSplitTheResponse) {
  CHTTPResponseHeader header;
  header.cacheable = 1;
  header.contentType.AssignCString("text/html\r\n\r\n<script>");
  header.connection.AssignCString("close\r\nSet-Cookie: a=1");
  header.acceptRanges.AssignCString(std::string("bytes\nX: 1").c_str());
  header.extraHeaders.AssignCString("X-Name: a\r\n\r\nHTTP/1.1 200 OK\r\n");
  // A bare line end must add nothing, since an empty line at this place would end the head before
  // the Date.
  header.rawHeaders.AssignCString("\r\n");
  const std::string head = Head(header);
  // One empty line, at the very end: the head cannot end early.
  EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << head;
  // In header text the whole run CR LF CR LF shrinks to one blank, which joins the forged status
  // line to the X-Name value.
  EXPECT_NE(head.find("X-Name: a HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
  // In a single field value each CR or LF becomes its own blank, so the four bytes before the tag
  // leave four blanks.
  EXPECT_NE(head.find("Content-Type: text/html    <script>\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close  Set-Cookie: a=1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Accept-Ranges: bytes X: 1\r\n"), std::string::npos) << head;
  // Every line break is CR LF, and no CR stands alone.
  for (size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1)) {
    // at - 1 is in range because the head begins with "HTTP", not with a line break.
    ASSERT_EQ(head[at - 1], '\r') << head;
  }
  for (size_t at = head.find('\r'); at != std::string::npos; at = head.find('\r', at + 1)) {
    // If the CR were the last character, indexing at size() yields a NUL in std::string, so the
    // check fails without reading outside.
    ASSERT_EQ(head[at + 1], '\n') << head;
  }
}

// The entity has 1000 bytes, so its last offset is 999. An open range from 500 gives 999 - 500 + 1
// = 500 bytes, and the suffix -300 starts at 1000 - 300 = 700. Ends and suffixes that are too
// large are cut to the entity, and a range that then covers all of it is still answered with 206.
TEST(HTTPResponseHeader, ASingleRangeAnswersPartialContent) {
  const struct {
    const char* range;
    const char* lines;
  } cases[] = {
      {"bytes=100-199", "Content-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n"},
      {"bytes=500-", "Content-Range: bytes 500-999/1000\r\nContent-Length: 500\r\n"},
      {"bytes=-300", "Content-Range: bytes 700-999/1000\r\nContent-Length: 300\r\n"},
      {"bytes=0-5000", "Content-Range: bytes 0-999/1000\r\nContent-Length: 1000\r\n"},
      {"bytes=-5000", "Content-Range: bytes 0-999/1000\r\nContent-Length: 1000\r\n"},
      {"bytes=999-", "Content-Range: bytes 999-999/1000\r\nContent-Length: 1\r\n"},
  };
  for (const auto& c : cases) {
    // The record does not own its range list, so the list has to outlive the call to Head.
    std::unique_ptr<CByteRangeList> list;
    CHTTPResponseHeader header;
    header.minorVersion = 1;
    header.contentLength = 1000;
    header.cacheable = 1;
    header.contentType.AssignCString("text/plain");
    header.rangeList = ParseRangeHeader(c.range, list);
    EXPECT_EQ(Head(header), std::string("HTTP/1.1 206 Partial Content\r\n") + kDateLine +
                                c.lines + "Content-Type: text/plain\r\n\r\n")
        << c.range;
  }
}

TEST(HTTPResponseHeader, SeveralRangesAnswerAMultipartBody) {
  std::unique_ptr<CByteRangeList> list;
  ParseRangeHeader("bytes=500-999,7000-7999", list);
  // A fixed boundary makes the length predictable, as the boundary text is part of the framed
  // body.
  list->SetBoundary("THIS_STRING_SEPARATES");
  CHTTPResponseHeader header;
  header.minorVersion = 1;
  header.contentLength = 8000;
  header.cacheable = 1;
  header.contentType.AssignCString("application/pdf");
  header.rangeList = list.get();
  // The ranges hold 500 + 1000 = 1500 bytes; the other 221 of the 1721 are the framing around the
  // two parts. The head itself carries no Content-Range, and its Content-Type is the multipart one
  // instead of application/pdf.
  EXPECT_EQ(Head(header),
            std::string("HTTP/1.1 206 Partial Content\r\n") + kDateLine +
                "Content-Length: 1721\r\n"
                "Content-Type: multipart/byteranges; boundary=THIS_STRING_SEPARATES\r\n\r\n");
}

// Offset 1000 is one past the last byte. Last-Modified is still sent, while the content type set
// below must not appear.
TEST(HTTPResponseHeader, RangesPastTheEndAnswerRangeNotSatisfiable) {
  std::unique_ptr<CByteRangeList> list;
  CHTTPResponseHeader header;
  header.minorVersion = 1;
  header.contentLength = 1000;
  header.lastModified = 784111777;
  header.cacheable = 1;
  header.contentType.AssignCString("text/plain");
  header.rangeList = ParseRangeHeader("bytes=1000-", list);
  EXPECT_EQ(Head(header), std::string("HTTP/1.1 416 Unknown\r\n") + kDateLine +
                              "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                              "Content-Range: bytes */1000\r\n"
                              "Content-Length: 0\r\n\r\n");
}

// Three reasons to pass over a valid list: a status other than 200, an unknown length and an empty
// entity. The first and the last still send their own length.
TEST(HTTPResponseHeader, RangesApplyOnlyToAWholeEntityOfKnownLength) {
  std::unique_ptr<CByteRangeList> list;
  ParseRangeHeader("bytes=0-9", list);
  const struct {
    int32_t status;
    int64_t length;
    const char* expected;
  } cases[] = {
      {404, 1000, "HTTP/1.1 404 Not Found\r\n%sContent-Length: 1000\r\n\r\n"},
      {200, -1, "HTTP/1.1 200 OK\r\n%s\r\n"},
      {200, 0, "HTTP/1.1 200 OK\r\n%sContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    CHTTPResponseHeader header;
    header.minorVersion = 1;
    header.status = c.status;
    header.contentLength = c.length;
    header.cacheable = 1;
    header.rangeList = list.get();
    std::string expected = c.expected;
    // Each expected text needs its "%s": without one, find returns npos and replace throws.
    expected.replace(expected.find("%s"), 2, kDateLine);
    EXPECT_EQ(Head(header), expected) << c.status << " " << c.length;
  }
}

TEST(HTTPResponseHeader, TheWriterCanSendTheErrorPage) {
  // Existing text shows that the writer appends to out and does not clear it.
  CStr out("before|");
  EXPECT_EQ(WriteHTTPResponseHeader(out, 404, "/ignored", kContentLengthErrorPage, -1, "text/html",
                                    0, 0, nullptr, 1, 1),
            1);
  CStr page;
  const int32_t pageLength = BuildHTTPErrorPage(404, page);
  const std::string text = Text(out);
  // The page built separately must be the very end of the output, which also proves that nothing
  // follows it.
  ASSERT_EQ(text.rfind(Text(page)), text.size() - static_cast<size_t>(pageLength));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("before|HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_NE(text.find("Content-Length: " + std::to_string(pageLength) + "\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("<h1>\r\n404 Not Found\r\n</h1>"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_NE(text.find("Cache-Control: no-cache\r\n"), std::string::npos);
  // Checks the seam: the page begins right behind the empty line of the head.
  EXPECT_NE(text.find("Connection: close\r\n\r\n<!DOCTYPE"), std::string::npos);
}

// The reverse of the test above: no type, no length, cacheable and not closing, so the matching
// lines must all be missing. An extra length of 6 covers just "A: 1" and its CR LF.
TEST(HTTPResponseHeader, TheWriterTakesTheArgumentsItIsGiven) {
  CStr out;
  WriteHTTPResponseHeader(out, 200, nullptr, -1, 784111777, nullptr, 1, 6, "A: 1\r\nB: 2\r\n", 0,
                          0);
  const std::string text = Text(out);
  EXPECT_EQ(text.find("HTTP/1.0 200 OK\r\nA: 1\r\nDate: "), 0u) << text;
  EXPECT_NE(text.find("Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"), std::string::npos);
  EXPECT_EQ(text.find("B: 2"), std::string::npos);
  // One search covers Content-Length, Content-Type and Content-Range.
  EXPECT_EQ(text.find("Content-"), std::string::npos);
  EXPECT_EQ(text.find("Connection"), std::string::npos);
  EXPECT_EQ(text.find("Cache-Control"), std::string::npos);
}

TimeValue FixedClock() { return kNow; }

// The thread's cached time may lag by minutes on an idle server: Date and Expires read
// the clock itself.
TEST(HTTPResponseHeader, FormatDatesTheHeadWithTheClockNotTheCache) {
  SetCachedClockSource(&FixedClock);
  std::string head;
  TimeValue before = 0;
  TimeValue after = 0;
  // A new thread starts with a time cache of its own, so the fixed source is what fills it. The
  // join makes the results ready to read below.
  std::thread([&] {
    GetCachedTime();  // the cache now holds the fixed, stale time
    CHTTPResponseHeader header;
    CStr out;
    before = ReadSystemClock();
    header.Format(out);
    after = ReadSystemClock();
    head = Text(out);
  }).join();
  // Takes the fixed source away again, so that later tests do not get it.
  SetCachedClockSource(nullptr);
  EXPECT_EQ(head.find(kDateLine), std::string::npos);
  bool matched = false;
  // The second may change while Format runs, so each time from before to after is tried, and one
  // of them has to reproduce the whole head, Date and Expires together.
  for (TimeValue now = before; now <= after; now++) {
    CHTTPResponseHeader header;
    CStr expected;
    header.FormatAt(expected, now);
    if (head == Text(expected)) matched = true;
  }
  EXPECT_TRUE(matched) << head;
}

}  // namespace
