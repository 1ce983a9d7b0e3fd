// Tests of file responses: every answer (200, 206, 416, 304, 412, 404, HEAD), the
// conditional headers that decide between them, entity tags, and the content type from
// the MIME table.
#include "shared/web/http/http_file_response.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_entity_tag.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/testing/send_buffer_drain.h"

namespace {

// Runs WriteHTTPFileResponse against a real file in a scratch folder and compares the status, the
// head text and the streamed body. Before each test the fixture writes a 1000-byte page and sets
// its modification time to a fixed second, so that dates and ranges can stand in the tables as
// literals. Respond passes one request through a send buffer and takes the answer apart: the head
// is the buffer's text, the body is drained from the attached source. The test of received
// requests goes through a loaded CHTTPRequest and the other overload instead.
constexpr TimeValue kModified = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
// Must name the same second as kModified: the If-Range and If-Modified-Since cases rely on the
// exact match, and their neighbours 22:13:21 and 22:13:19 lie one second to either side.
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";

// One answer taken apart. head is all the text in the send buffer, so for a 404 it holds the error
// page too; body is only what the attached source delivers.
struct Answer {
  int32_t status = 0;
  std::string head;
  std::string body;
  // Tells "no source attached" from "a source that delivered nothing", which an empty body alone
  // would leave open.
  bool hasBody = false;
};

class HTTPFileResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content.clear();
    // The letters repeat every 26 bytes, so any offset has a known value: byte 0 is 'A' and byte
    // 999 is 'L' (999 % 26 = 11), the two bytes the multipart test expects.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('A' + i % 26);
    path = folder.Join("page.html");
    ASSERT_TRUE(WriteTestFile(path, content));
    // Has to follow the write, which would otherwise leave the current time as the modification
    // time.
    ASSERT_EQ(FsSetTimes(path.c_str(), kModified, kModified), FsError::kNone);
  }
  // Writes the answer as cacheable HTTP/1.1 without close. A null file means the fixture's page, a
  // null type leaves the content type to the MIME table, and entity tags are off unless asked for.
  Answer Respond(const SHTTPFileRequest& request, const char* file = nullptr,
                 const char* type = nullptr, bool entityTag = false) {
    CSendBuffer buffer(16384);
    Answer answer;
    answer.status = WriteHTTPFileResponse(buffer, request, file != nullptr ? file : path.c_str(), type, 1, 1, 0,
                                          entityTag);
    answer.head.assign(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
    answer.hasBody = buffer.HasSource();
    answer.body = DrainSendSource(buffer);
    return answer;
  }
  // Searches the whole head for the text, so an expectation that includes "\r\n" also pins the end
  // of the line, and one that spans two header lines pins their order.
  static bool Has(const Answer& answer, const std::string& line) {
    return answer.head.find(line) != std::string::npos;
  }

  ScopedTestFolder folder;
  std::string path;
  std::string content;
};

TEST_F(HTTPFileResponseTest, TheWholeFile) {
  const Answer answer = Respond(SHTTPFileRequest{});
  EXPECT_EQ(answer.status, 200);
  // rfind from position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.head;
  EXPECT_TRUE(Has(answer, std::string("Last-Modified: ") + kModifiedText + "\r\n"));
  EXPECT_TRUE(Has(answer, "Content-Length: 1000\r\nContent-Type: text/html\r\n"));
  // The empty line in the expected text makes Accept-Ranges the last header line.
  EXPECT_TRUE(Has(answer, "Accept-Ranges: bytes\r\n\r\n"));
  EXPECT_FALSE(Has(answer, "Cache-Control"));
  EXPECT_EQ(answer.body, content);
}

// Byte 999 is the last of the file, so the suffix "-1" comes back as 999-999 and 1000 is the
// lowest start that lies past the end. The two ignored rows differ in kind: 9-1 runs backwards,
// and "pages" is not the byte unit.
TEST_F(HTTPFileResponseTest, RangesOfAGet) {
  const struct {
    const char* range;
    int32_t status;
    const char* line;
    size_t first;  // the body is content[first, first + size)
    size_t size;
  } cases[] = {
      {"bytes=0-99", 206, "Content-Range: bytes 0-99/1000\r\nContent-Length: 100\r\n", 0, 100},
      {"bytes=-1", 206, "Content-Range: bytes 999-999/1000\r\nContent-Length: 1\r\n", 999, 1},
      {"bytes=990-", 206, "Content-Range: bytes 990-999/1000\r\nContent-Length: 10\r\n", 990, 10},
      {"bytes=1000-", 416, "Content-Range: bytes */1000\r\nContent-Length: 0\r\n", 0, 0},
      {"bytes=9-1", 200, "Content-Length: 1000\r\n", 0, 1000},  // invalid: ignored
      {"pages=1-2", 200, "Content-Length: 1000\r\n", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    SHTTPFileRequest request;
    request.range = c.range;
    const Answer answer = Respond(request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << answer.head;
    EXPECT_TRUE(Has(answer, c.line)) << answer.head;
    EXPECT_EQ(answer.body, content.substr(c.first, c.size));
    // The 416 answer carries no part of the file, so neither a source nor a content type may
    // appear.
    if (c.status == 416) {
      EXPECT_FALSE(answer.hasBody);
      EXPECT_FALSE(Has(answer, "Content-Type"));
    }
  }
}

// Asks for the first and the last byte. The boundary is not known beforehand, so it is read from
// the head and the whole expected body is rebuilt around it, down to the closing delimiter with
// its two extra dashes.
TEST_F(HTTPFileResponseTest, SeveralRangesComeAsParts) {
  SHTTPFileRequest request;
  request.range = "bytes=0-0,-1";
  const Answer answer = Respond(request);
  ASSERT_EQ(answer.status, 206);
  const size_t at = answer.head.find("boundary=");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "boundary=". The rest of the line is taken as the boundary, so the test
  // expects it unquoted and as the last parameter.
  const std::string boundary = answer.head.substr(at + 9, answer.head.find("\r\n", at) - at - 9);
  EXPECT_EQ(answer.body, "\r\n--" + boundary +
                             "\r\nContent-Type: text/html\r\nContent-Range: bytes 0-0/1000\r\n\r\n"
                             "A\r\n--" +
                             boundary +
                             "\r\nContent-Type: text/html\r\nContent-Range: bytes "
                             "999-999/1000\r\n\r\nL\r\n--" +
                             boundary + "--\r\n");
  // The announced length has to count delimiters and part headers as well as the two content
  // bytes; otherwise a client would stop reading too early.
  EXPECT_TRUE(Has(answer, "Content-Length: " + std::to_string(answer.body.size()) + "\r\n"));
}

// The date is compared for equality, not order: one second later than the file drops the range,
// although the same date in If-Modified-Since would count as not modified.
TEST_F(HTTPFileResponseTest, IfRangeKeepsRangesOnlyForTheSameFile) {
  const struct {
    const char* ifRange;
    int32_t status;
  } cases[] = {
      {kModifiedText, 206},
      {"Tue, 14 Nov 2023 22:13:21 GMT", 200},  // another version of the file
      {"\"an-entity-tag\"", 200},                  // no entity tags are sent
      {"garbage", 200},
  };
  for (const auto& c : cases) {
    SHTTPFileRequest request;
    request.range = "bytes=0-9";
    request.ifRange = c.ifRange;
    const Answer answer = Respond(request);
    EXPECT_EQ(answer.status, c.status) << c.ifRange;
    // Ten bytes show that the range was used, 1000 that it was dropped and the whole file sent.
    EXPECT_EQ(answer.body.size(), c.status == 206 ? 10u : 1000u) << c.ifRange;
  }
}

// With entity tags on: the tag in every answer, If-Match before If-None-Match (which wins
// over If-Modified-Since), and If-Range by tag.
TEST_F(HTTPFileResponseTest, EntityTagsAndTheirConditions) {
  // The expected tag is computed from the file's own status at run time, which is why the table
  // holds std::string values instead of literals.
  FileStatus status;
  ASSERT_EQ(FsStat(path.c_str(), &status), FsError::kNone);
  CStr tagText;
  AppendFileEntityTag(status, tagText);
  const std::string tag = tagText.GetTextOrEmpty();
  const struct {
    const char* method;
    // An empty string in these three columns leaves the header out of the request; a filled
    // ifRange also brings the range bytes=0-9 with it.
    std::string ifMatch;
    std::string ifNoneMatch;
    std::string ifRange;
    // The same matching If-None-Match gives 304 for GET but 412 for PUT, and a failing If-Match
    // gives 412 even beside an If-None-Match that would give 304. A weak "W/" tag still matches in
    // If-None-Match but not in If-Range.
    int32_t status;
    size_t bodySize;
  } cases[] = {
      {"GET", "", "", "", 200, 1000},
      {"GET", tag, "", "", 200, 1000},
      {"GET", "\"other\"", "", "", 412, 0},
      {"GET", "*", "", "", 200, 1000},
      {"GET", "", tag, "", 304, 0},
      {"HEAD", "", "\"x\", W/" + tag, "", 304, 0},
      {"GET", "", "\"other\"", "", 200, 1000},
      {"GET", "", "*", "", 304, 0},
      {"PUT", "", tag, "", 412, 0},
      {"GET", "\"other\"", tag, "", 412, 0},
      {"GET", "", "", tag, 206, 10},
      {"GET", "", "", "W/" + tag, 200, 1000},  // a range needs a strong validator
      {"GET", "", "", "\"other\"", 200, 1000},
  };
  for (const auto& c : cases) {
    SHTTPFileRequest request;
    request.method = c.method;
    if (!c.ifMatch.empty()) request.ifMatch = c.ifMatch.c_str();
    if (!c.ifNoneMatch.empty()) request.ifNoneMatch = c.ifNoneMatch.c_str();
    if (!c.ifRange.empty()) {
      request.range = "bytes=0-9";
      request.ifRange = c.ifRange.c_str();
    }
    const Answer answer = Respond(request, nullptr, nullptr, true);
    const std::string trace = std::string(c.method) + " " + c.ifMatch + "|" + c.ifNoneMatch + "|" + c.ifRange;
    EXPECT_EQ(answer.status, c.status) << trace;
    // Holds for each row, the 304 and 412 answers without a body included.
    EXPECT_TRUE(Has(answer, "ETag: " + tag + "\r\n")) << trace << answer.head;
    EXPECT_EQ(answer.body.size(), c.bodySize) << trace;
  }
  // A tag that no longer matches beats a date that would answer 304.
  SHTTPFileRequest stale;
  stale.ifNoneMatch = "\"older\"";
  stale.ifModifiedSince = kModifiedText;
  EXPECT_EQ(Respond(stale, nullptr, nullptr, true).status, 200);
  // Without entity tags none is sent.
  EXPECT_FALSE(Has(Respond(SHTTPFileRequest{}), "ETag"));
}

TEST_F(HTTPFileResponseTest, IfModifiedSince) {
  const TimeValue now = ReadSystemClock();
  // Taken from the running clock, because a fixed date would some day lie in the past and then
  // earn a 304. The hour leaves ample room for the time the test takes.
  CStr future;
  future.AppendDate(now + 3600, false);
  future.AppendChar(' ');
  future.AppendTimeOfDay(now + 3600, false);
  const struct {
    // The row with the future date points into `future`, which must therefore stay alive and
    // unchanged while the table is in use.
    const char* since;
    const char* ifNoneMatch;
    const char* method;
    int32_t status;
  } cases[] = {
      {kModifiedText, nullptr, "GET", 304},                       // the same second
      {"Wed, 15 Nov 2023 00:00:00 GMT", nullptr, "GET", 304},     // later
      {"Wednesday, 15-Nov-23 00:00:00 GMT", nullptr, "HEAD", 304},
      {"Tue, 14 Nov 2023 22:13:19 GMT", nullptr, "GET", 200},     // a second before
      {"Wed, 15 Nov 2023 00:00:00 GMT", "\"x\"", "GET", 200},     // If-None-Match rules
      {"not a date", nullptr, "GET", 200},
      {future.GetTextOrEmpty(), nullptr, "GET", 200},             // a clock that is ahead
      {"Wed, 15 Nov 2023 00:00:00 GMT", nullptr, "POST", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    SHTTPFileRequest request;
    request.method = c.method;
    request.ifModifiedSince = c.since;
    request.ifNoneMatch = c.ifNoneMatch;
    const Answer answer = Respond(request);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 304) {
      EXPECT_EQ(answer.head.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u);
      EXPECT_TRUE(Has(answer, std::string("Last-Modified: ") + kModifiedText + "\r\n"));
      // The bare prefix rules out Content-Length, Content-Type and Content-Range in one search.
      EXPECT_FALSE(Has(answer, "Content-"));
      EXPECT_FALSE(answer.hasBody);
    }
  }
}

TEST_F(HTTPFileResponseTest, HeadGetsTheHeadOfTheWholeFile) {
  SHTTPFileRequest request;
  request.method = "HEAD";
  request.range = "bytes=0-9";  // ranges belong to GET only
  const Answer answer = Respond(request);
  EXPECT_EQ(answer.status, 200);
  // The length is that of the whole file, although no body follows and the range names only ten
  // bytes.
  EXPECT_TRUE(Has(answer, "Content-Length: 1000\r\n"));
  EXPECT_FALSE(answer.hasBody);
}

TEST_F(HTTPFileResponseTest, WhatCannotBeServedIsNotFound) {
  // The folder exists, so this case shows that the kind of file is checked and not merely whether
  // the name is there.
  std::filesystem::create_directory(folder.Join("sub"));
  for (const std::string& missing : {folder.Join("missing.txt"), folder.Join("sub")}) {
    const Answer answer = Respond(SHTTPFileRequest{}, missing.c_str());
    EXPECT_EQ(answer.status, 404) << missing;
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    // The error page is written into the buffer behind the head, so it is found in answer.head and
    // no source is attached.
    EXPECT_NE(answer.head.find("<h1>\r\n404 Not Found\r\n</h1>"), std::string::npos);
    EXPECT_FALSE(answer.hasBody);
  }
}

// The first request mixes a lower-case header name, trailing blanks and a date one second before
// the file's, so the range must still be found and the 304 rule must not apply. The last one drops
// its range because an entity tag in If-Range cannot match while tags are off.
TEST_F(HTTPFileResponseTest, AReceivedRequestSaysWhatItWants) {
  const struct {
    const char* text;
    int32_t status;
    size_t bodySize;
  } cases[] = {
      {"GET /page.html HTTP/1.1\r\nHost: x\r\nrange: bytes=0-9  \r\n"
       "If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n\r\n",
       206, 10},
      {"HEAD /page.html HTTP/1.1\r\nIf-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\n",
       304, 0},
      {"GET /page.html HTTP/1.0\r\nRange: bytes=0-9\r\nIf-Range: \"tag\"\r\n\r\n", 200, 1000},
  };
  for (const auto& c : cases) {
    const CStr text(c.text);
    CHTTPRequest request;
    request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
    CSendBuffer buffer(16384);
    EXPECT_EQ(WriteHTTPFileResponse(buffer, request, path.c_str(), nullptr, 1,
                                    request.GetMinorVersion(), 0),
              c.status)
        << c.text;
    // The status line follows the request's minor version, so the HTTP/1.0 request expects
    // "HTTP/1.0 200 ".
    const std::string statusLine = "HTTP/1." + std::to_string(request.GetMinorVersion()) + " " +
                                   std::to_string(c.status) + " ";
    EXPECT_EQ(std::string(buffer.GetTextOrEmpty()).rfind(statusLine, 0), 0u) << c.text;
    EXPECT_EQ(DrainSendSource(buffer).size(), c.bodySize) << c.text;
  }
}

TEST_F(HTTPFileResponseTest, ContentTypes) {
  // The upper-case extension must find the same type as a lower-case one.
  const std::string image = folder.Join("photo.JPG");
  const std::string unknown = folder.Join("data.qzvunknown");
  const std::string empty = folder.Join("empty.txt");
  ASSERT_TRUE(WriteTestFile(image, "jpeg"));
  ASSERT_TRUE(WriteTestFile(unknown, "data"));
  ASSERT_TRUE(WriteTestFile(empty, ""));
  EXPECT_TRUE(Has(Respond(SHTTPFileRequest{}, image.c_str()), "Content-Type: image/jpeg\r\n"));
  EXPECT_TRUE(Has(Respond(SHTTPFileRequest{}, unknown.c_str()),
                  "Content-Type: application/octet-stream\r\n"));
  // A type given by the caller wins over the one the extension would yield.
  EXPECT_TRUE(Has(Respond(SHTTPFileRequest{}, image.c_str(), "image/x-mine"),
                  "Content-Type: image/x-mine\r\n"));
  SHTTPFileRequest request;
  request.range = "bytes=0-5";  // an empty file has no byte to name: 200, empty
  const Answer answer = Respond(request, empty.c_str());
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(Has(answer, "Content-Length: 0\r\n"));
  EXPECT_EQ(answer.body, "");
}

}  // namespace
