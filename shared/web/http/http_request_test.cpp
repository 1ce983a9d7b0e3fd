// Tests of CHTTPRequest: the request line, headers and cookies, query and form variables
// with their one-time decoding, request logging, and multipart uploads and plain bodies
// past the memory buffer from the reader through to the files on disk.
#include "shared/web/http/http_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_request_reader.h"

namespace {

std::string OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// A request loaded from raw text; the text lives as long as the fixture.
class HTTPRequestTest : public ::testing::Test {
 protected:
  CHTTPRequest& Load(const std::string& raw) {
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    const size_t headEnd = raw.find("\r\n\r\n");
    const int32_t bodyOffset =
        headEnd == std::string::npos ? text.GetLength() : static_cast<int32_t>(headEnd + 4);
    request.Load(0, "127.0.0.1", bodyOffset, &text, nullptr);
    return request;
  }

  std::string Describe() {
    CStr out;
    request.DescribeParams(out);
    return out.GetTextOrEmpty();
  }

  CStr text;
  CHTTPRequest request;
};

TEST_F(HTTPRequestTest, SplitsTheRequestLine) {
  const struct {
    const char* line;
    const char* method;
    const char* path;
    const char* query;  // null: none
    int32_t minor;
    const char* standardPath;  // cut at "?" only
  } cases[] = {
      {"GET /a/b?x=1&y=%41+B HTTP/1.1", "GET", "/a/b", "x=1&y=%41+B", 1, "/a/b"},
      {"GET /a&x=1 HTTP/1.0", "GET", "/a", "x=1", 0, "/a&x=1"},
      {"PUT /a&b?c&d HTTP/1.1", "PUT", "/a&b", "c&d", 1, "/a&b"},
      {"POST /p? HTTP/1.1", "POST", "/p", "", 1, "/p"},
      {"GET /%2F..%2f HTTP/1.1", "GET", "/%2F..%2f", nullptr, 1, "/%2F..%2f"},  // still encoded
      {"GET //x HTTP/1.1", "GET", "//x", nullptr, 1, "/x"},
      {"GET http://host:8080/p/q?z=1 HTTP/1.1", "GET", "/p/q", "z=1", 1, "/p/q"},
      {"GET HTTPS://host HTTP/1.1", "GET", "/", nullptr, 1, "/"},
      {"GET http://host?z HTTP/1.1", "GET", "/", "z", 1, "/"},
      {"OPTIONS * HTTP/1.1", "OPTIONS", "*", nullptr, 1, "*"},
      {"GET /only", "GET", "/only", nullptr, 0, "/only"},
      {"garbage", "", "", nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    Load(std::string(c.line) + "\r\nHost: h\r\n\r\n");
    EXPECT_STREQ(c.method, request.GetMethod().GetTextOrEmpty()) << c.line;
    EXPECT_STREQ(c.path, request.GetPath().GetTextOrEmpty()) << c.line;
    EXPECT_EQ(OrNull(c.query), OrNull(request.GetQueryString())) << c.line;
    EXPECT_EQ(c.minor, request.GetMinorVersion()) << c.line;
    CStr standard;
    request.GetStandardPath(standard);
    EXPECT_STREQ(c.standardPath, standard.GetTextOrEmpty()) << c.line;
  }
  // The query string parsed once stays where it is.
  Load("GET ?a=1 HTTP/1.1\r\n\r\n");
  const char* query = request.GetQueryString();
  EXPECT_EQ(query, request.GetQueryString());
  EXPECT_STREQ("", request.GetPath().GetTextOrEmpty());
}

TEST_F(HTTPRequestTest, DecodesQueryVariablesOnce) {
  Load("GET /a?x=1&y=%41+B&X=2&z=%2541&flag HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(5, request.GetQueryVarCount());
  EXPECT_STREQ("flag", request.GetQueryVarAt(4));
  EXPECT_EQ(nullptr, request.GetQueryVarAt(5));
  EXPECT_STREQ("%41+B", request.GetQueryVar(1, "y", false));
  const char* y = request.GetQueryVar(1, "Y", true);
  EXPECT_STREQ("A B", y);
  EXPECT_EQ(y, request.GetQueryVar(1, "y", true));
  EXPECT_STREQ("1", request.GetQueryVar(1, "X", false));  // the first, ignoring case
  // "%2541" decodes to "%41" once, never on to "A".
  EXPECT_STREQ("%41", request.GetQueryVar(1, "z", true));
  EXPECT_STREQ("%41", request.GetQueryVar(1, "z", true));
  EXPECT_EQ(nullptr, request.GetQueryVar(4, "flag", true));  // no "="
  EXPECT_EQ(nullptr, request.GetQueryVar(0, "", true));

  Load("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(0, request.GetQueryVarCount());
  EXPECT_EQ(nullptr, request.GetQueryVar(1, "x", true));
}

TEST_F(HTTPRequestTest, ReadsFormVariables) {
  Load("POST /f HTTP/1.1\r\nHost: h\r\n\r\n"
       "item=1&items=3&Item=2&go.x=10&go.y=5&p=%2541&atttempfile=/etc/passwd&e=\r\n\r\n");
  EXPECT_EQ(7, request.GetPostVarCount());  // the forged tempfile variable is gone
  EXPECT_EQ(nullptr, request.GetPostVar(11, "atttempfile", false));
  EXPECT_STREQ("1", request.GetPostVar(4, "item", true));
  EXPECT_STREQ("=3", request.FindPostVar(5, "items"));
  EXPECT_STREQ("", request.GetPostVar(1, "e", true));  // trailing CR LF dropped
  EXPECT_EQ(1, request.HasPostVar(4, "item"));
  EXPECT_EQ(0, request.HasImageButton(4, "item"));
  EXPECT_EQ(1, request.HasPostVar(2, "go"));
  EXPECT_EQ(1, request.HasImageButton(2, "go"));
  EXPECT_EQ(0, request.HasPostVar(3, "ite"));

  std::unique_ptr<CSZList> items = request.GetPostVarsWithPrefix(4, "item");
  ASSERT_NE(nullptr, items);
  ASSERT_EQ(3, items->GetCount());
  EXPECT_STREQ("1", items->GetAt(0));
  EXPECT_STREQ("=3", items->GetAt(1));
  EXPECT_STREQ("2", items->GetAt(2));
  EXPECT_EQ(nullptr, request.GetPostVarsWithPrefix(3, "zzz"));
  // The prefix list decodes copies: the variable itself is still decoded exactly once.
  std::unique_ptr<CSZList> decoded = request.GetPostVarsWithPrefix(1, "p");
  ASSERT_NE(nullptr, decoded);
  EXPECT_STREQ("%41", decoded->GetAt(0));
  EXPECT_STREQ("%41", request.GetPostVar(1, "p", true));
  // By position: decoded once, whichever lookup came first.
  EXPECT_STREQ("2", request.GetPostValueAt(2));
  EXPECT_STREQ("%41", request.GetPostValueAt(5));
  EXPECT_STREQ("", request.GetPostValueAt(6));
  EXPECT_EQ(nullptr, request.GetPostValueAt(7));
  EXPECT_EQ(nullptr, request.GetPostValueAt(-1));
  Load("POST / HTTP/1.1\r\n\r\nq=%2541&q=b%20c");
  EXPECT_STREQ("%41", request.GetPostValueAt(0));
  EXPECT_STREQ("%41", request.GetPostVar(1, "q", true));
  EXPECT_STREQ("b c", request.GetPostValueAt(1));
  // A variable that is the prefix itself, with nothing after it.
  Load("POST / HTTP/1.1\r\n\r\nitem&x=1");
  std::unique_ptr<CSZList> bare = request.GetPostVarsWithPrefix(4, "item");
  ASSERT_NE(nullptr, bare);
  EXPECT_STREQ("", bare->GetAt(0));
  EXPECT_EQ(nullptr, request.GetPostValueAt(0));  // no "="

  Load("POST / HTTP/1.1\r\n\r\n\r\n");
  EXPECT_EQ(0, request.GetPostVarCount());
  EXPECT_EQ(nullptr, request.GetPostVarsWithPrefix(1, "a"));

  // Only a posted body is a form: another method's body, of whatever declared type, is
  // never split (a WebDAV body of megabytes would be, on every request's session check).
  for (const char* method : {"PROPPATCH", "PUT", "LOCK", "post"}) {
    Load(std::string(method) +
         " /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nsecureid=abc&prm=x");
    EXPECT_EQ(0, request.GetPostVarCount()) << method;
    EXPECT_EQ(nullptr, request.GetPostVar(8, "secureid", true)) << method;
  }
}

TEST_F(HTTPRequestTest, FindsHeadersAndCookies) {
  Load("GET /User-Agent: HTTP/1.1\r\n"
       "Host: example\r\n"
       "Hostile: no\r\n"
       "user-agent:   Mozilla/5.0 (X)  \r\n"
       "X-Time:  ::12:00\r\n"
       "X-Twice: first\r\nX-Twice: second\r\n"
       "Cookie: a=1; secureid=\"abc\"; b=2\r\n"
       "Cookie: c=3\r\n"
       "\r\n"
       "Secret: in the body");
  EXPECT_STREQ("Mozilla/5.0 (X)", request.GetHeader(11, "User-Agent:"));
  EXPECT_STREQ("example", request.GetHeader(5, "Host:"));
  EXPECT_STREQ("example", request.GetHeader(4, "host"));
  EXPECT_STREQ("12:00", request.GetHeader(7, "X-Time:"));
  EXPECT_STREQ("first", request.GetHeader(8, "X-Twice:"));
  EXPECT_EQ(nullptr, request.GetHeader(7, "Secret:"));
  EXPECT_EQ(nullptr, request.GetHeader(4, "GET "));
  EXPECT_EQ(nullptr, request.GetHeader(0, ""));

  CStr cookie;
  EXPECT_TRUE(request.GetCookie(8, "secureid", cookie));
  EXPECT_STREQ("abc", cookie.GetTextOrEmpty());
  EXPECT_TRUE(request.GetCookie(1, "c", cookie));
  EXPECT_STREQ("3", cookie.GetTextOrEmpty());
  EXPECT_FALSE(request.GetCookie(8, "SecureId", cookie));  // cookie names keep their case
  EXPECT_FALSE(request.GetCookie(6, "secure", cookie));
  EXPECT_STREQ("", cookie.GetTextOrEmpty());

  int32_t bodyLength = 0;
  EXPECT_EQ("Secret: in the body", std::string(request.GetBody(&bodyLength)));
  EXPECT_EQ(19, bodyLength);
}

TEST_F(HTTPRequestTest, BoundsVariablesButNotHeaderLines) {
  CHTTPRequestLimits limits;
  limits.maxVariables = 2;
  CHTTPRequest bounded(limits);
  CStr raw("POST /?a=1&b=2&c=3 HTTP/1.1\r\nHost: h\r\nX-1: 1\r\nX-2: 2\r\n"
           "Content-Type: text/plain\r\n\r\nd=4&e=5&f=6");
  const int32_t headLength = static_cast<int32_t>(raw.Find("\r\n\r\n") - raw.GetData()) + 4;
  bounded.Load(0, "127.0.0.1", headLength, &raw, nullptr);
  EXPECT_EQ(2, bounded.GetQueryVarCount());
  EXPECT_EQ(nullptr, bounded.GetQueryVar(1, "c", true));
  EXPECT_EQ(2, bounded.GetPostVarCount());
  // The head was bounded by its size already; every line of it is seen.
  EXPECT_STREQ("text/plain", bounded.GetHeader(13, "Content-Type:"));
}

// Lines end at CR LF only: a bare LF or CR inside a line makes no header of its own, so
// the request never sees a header that the reader did not frame the request by.
TEST_F(HTTPRequestTest, HeaderLinesEndAtCrLfOnly) {
  Load("GET / HTTP/1.1\r\nX-A: a\nContent-Length: 5\r\nX-B: b\rHost: evil\r\n\r\n");
  EXPECT_EQ(nullptr, request.GetHeader(15, "Content-Length:"));
  EXPECT_EQ(nullptr, request.GetHeader(5, "Host:"));
  EXPECT_STREQ("a\nContent-Length: 5", request.GetHeader(4, "X-A:"));
  EXPECT_STREQ("b\rHost: evil", request.GetHeader(4, "X-B:"));
}

TEST_F(HTTPRequestTest, KnowsTheUserAgent) {
  Load("GET / HTTP/1.1\r\nUser-Agent: curl/8\r\n\r\n");
  EXPECT_EQ(nullptr, request.GetUserAgentText());
  EXPECT_EQ(1, request.GetUserAgentFacts());
  EXPECT_STREQ("curl/8", request.GetUserAgentText());
  EXPECT_TRUE(request.GetUserAgentInfo().IsParsed());
  for (const char* raw : {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nUser-Agent:  \r\n\r\n"}) {
    Load(raw);
    EXPECT_EQ(0, request.GetUserAgentFacts()) << raw;
    EXPECT_STREQ("", request.GetUserAgentText());
  }
}

TEST_F(HTTPRequestTest, DescribesParametersWithoutPasswords) {
  Load("GET /?QZV_PASSWORD=x&u=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ("GET <password>&u=1POST ", Describe());

  Load("POST /?qzv_pass=y HTTP/1.1\r\n\r\nSetUsrPassword=s&name=a%0D%0Ab&n=2");
  EXPECT_STREQ("a\r\nb", request.GetPostVar(4, "name", true));
  // The decoded line end is escaped, so the log line stays one line.
  EXPECT_EQ("GET <password>POST <password>,name=a%0D%0Ab,n=2", Describe());

  Load("GET /?user=u&Password=p HTTP/1.1\r\n\r\n");
  EXPECT_EQ("GET user=u&<password>POST ", Describe());
}

class HTTPRequestUploadTest : public ::testing::Test {
 protected:
  // Runs the raw request through a reader, as the server does, and loads it.
  CHTTPRequest& Receive(const std::string& raw) {
    reader.Reset();
    EXPECT_EQ(static_cast<int32_t>(raw.size()),
              reader.Feed(static_cast<int32_t>(raw.size()), raw.data()));
    EXPECT_EQ(CHTTPRequestReader::State::kComplete, reader.GetState());
    std::unique_ptr<CHTTPBodyFile> bodyFile = reader.TakeBodyFile();
    request.Load(1, "10.0.0.1", reader.GetHeadLength(), &reader.GetRequestText(), &bodyFile);
    return request;
  }

  static std::string Upload(const std::string& body, const char* contentType =
                                                         "multipart/form-data; boundary=B") {
    std::string head = "POST /upload HTTP/1.1\r\nHost: h\r\n";
    if (contentType != nullptr) head += std::string("Content-Type: ") + contentType + "\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  ScopedTestFolder folder;
  CHTTPRequestReader reader{CHTTPRequestLimits(), folder.Path().c_str()};
  CHTTPRequest request{CHTTPRequestLimits(), folder.Path().c_str()};
};

TEST_F(HTTPRequestUploadTest, StoresEachFilePartInAPrivateFile) {
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"to\"\r\n\r\na@b.c\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nfirst file\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"other\"; filename=\"../../x.sh\"\r\n"
      "\r\n#!/bin/sh\r\n"
      "--B--\r\n";
  Receive(Upload(body));
  EXPECT_EQ(1, request.IsTLS());
  ASSERT_EQ(2, request.GetUploadedFileCount());
  EXPECT_STREQ("a@b.c", request.GetPostVar(2, "to", true));
  EXPECT_STREQ("a b.txt", request.GetPostVar(4, "file", true));
  CHTTPUploadedFile* first = request.GetUploadedFile(0);
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ(first->tempPath.GetTextOrEmpty(), request.GetPostVar(12, "filetempfile", true));
  EXPECT_STREQ("a b.txt", first->fileName.GetTextOrEmpty());
  EXPECT_STREQ("text/plain", first->contentType.GetTextOrEmpty());
  EXPECT_EQ("first file", ReadTestFile(first->tempPath.GetTextOrEmpty()));
  struct stat status {};
  ASSERT_EQ(0, stat(first->tempPath.GetTextOrEmpty(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777);
  EXPECT_EQ(0, std::strncmp(folder.Path().c_str(), first->tempPath.GetTextOrEmpty(),
                            folder.Path().size()));

  CHTTPUploadedFile* second = request.FindUploadedFile(5, "OTHER");
  ASSERT_EQ(request.GetUploadedFile(1), second);
  EXPECT_STREQ("../../x.sh", second->fileName.GetTextOrEmpty());  // as sent
  EXPECT_EQ("#!/bin/sh", ReadTestFile(second->tempPath.GetTextOrEmpty()));
  EXPECT_EQ(nullptr, request.GetUploadedFile(2));
  EXPECT_EQ(nullptr, request.FindUploadedFile(2, "to"));
  // Only the two uploads are left in the folder: the body file went after splitting.
  EXPECT_EQ(2, CountTestFolderEntries(folder.Path()));

  // The next request on the connection deletes them.
  const std::string firstPath = first->tempPath.GetTextOrEmpty();
  Receive("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(0, request.GetUploadedFileCount());
  EXPECT_NE(0, access(firstPath.c_str(), F_OK));
  EXPECT_EQ(0, CountTestFolderEntries(folder.Path()));
}

// The requests as curl 7.88 sends them for -F, a chunked --data-binary and -0 (HTTP/1.0),
// fed in small pieces; the file holds every byte value and a line that looks like a
// delimiter.
TEST_F(HTTPRequestUploadTest, ReadsWhatCurlSends) {
  std::string file;
  for (int round = 0; round < 4; ++round) {
    for (int byte = 0; byte < 256; ++byte) file += static_cast<char>(byte);
  }
  file += "\r\n--not-a-boundary\r\n";
  const std::string boundary = "------------------------a4bb60ba8b72be19";
  const std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"to\"\r\n\r\na@b.c\r\n"
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"a b.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file +
      "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"QZV_PASSWORD\"\r\n"
      "\r\nx\r\n--" + boundary + "--\r\n";
  const std::string multipart =
      "POST /upload?x=1 HTTP/1.1\r\nHost: 127.0.0.1:34343\r\nUser-Agent: curl/7.88.1\r\n"
      "Accept: */*\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n\r\n" + body;
  char chunkSize[16];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx", file.size());
  const std::string chunked =
      "POST /chunked HTTP/1.1\r\nHost: 127.0.0.1:36005\r\nUser-Agent: curl/7.88.1\r\n"
      "Accept: */*\r\nTransfer-Encoding: chunked\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n" + std::string(chunkSize) +
      "\r\n" + file + "\r\n0\r\n\r\n";
  const std::string http10 =
      "GET /old HTTP/1.0\r\nHost: 127.0.0.1:53659\r\nUser-Agent: curl/7.88.1\r\n"
      "Accept: */*\r\n\r\n";

  // Each request followed by the next one on the connection, in 13-byte reads.
  const std::string stream = multipart + chunked + http10;
  std::string pending;
  size_t offset = 0;
  int requestIndex = 0;
  while (offset < stream.size() || !pending.empty()) {
    if (offset < stream.size()) {
      pending += stream.substr(offset, 13);
      offset += 13;
    }
    const int32_t used = reader.Feed(static_cast<int32_t>(pending.size()), pending.data());
    pending.erase(0, used);
    ASSERT_NE(CHTTPRequestReader::State::kFailed, reader.GetState());
    if (reader.GetState() != CHTTPRequestReader::State::kComplete) continue;
    std::unique_ptr<CHTTPBodyFile> bodyFile = reader.TakeBodyFile();
    request.Load(0, "127.0.0.1", reader.GetHeadLength(), &reader.GetRequestText(), &bodyFile);
    if (requestIndex == 0) {
      EXPECT_STREQ("1", request.GetQueryVar(1, "x", true));
      EXPECT_STREQ("a@b.c", request.GetPostVar(2, "to", true));
      ASSERT_EQ(1, request.GetUploadedFileCount());
      EXPECT_STREQ("a b.txt", request.GetUploadedFile(0)->fileName.GetTextOrEmpty());
      EXPECT_EQ(file, ReadTestFile(request.GetUploadedFile(0)->tempPath.GetTextOrEmpty()));
      CStr described;
      request.DescribeParams(described);
      EXPECT_NE(std::string::npos, std::string(described.GetTextOrEmpty()).find("<password>"));
      EXPECT_EQ(std::string::npos, std::string(described.GetTextOrEmpty()).find("=x"));
      EXPECT_TRUE(reader.GetFacts().keepAlive);
    } else if (requestIndex == 1) {
      int32_t length = 0;
      const char* data = request.GetBody(&length);
      EXPECT_EQ(file, std::string(data, length));
      EXPECT_TRUE(reader.GetFacts().keepAlive);
    } else {
      EXPECT_STREQ("/old", request.GetPath().GetTextOrEmpty());
      EXPECT_EQ(0, request.GetMinorVersion());
      EXPECT_FALSE(reader.GetFacts().keepAlive);
    }
    request.Reset();
    reader.Reset();
    ++requestIndex;
  }
  EXPECT_EQ(3, requestIndex);
  EXPECT_EQ(0, CountTestFolderEntries(folder.Path()));
}

// A plain body, framed by its length or chunked, stays in the request text up to the
// memory buffer and goes to a private file past it; either way the body operations give
// the same bytes, a form in it is split, and the file goes with the request.
TEST_F(HTTPRequestUploadTest, KeepsPlainBodiesPastTheBufferInAFile) {
  const int32_t buffer = CHTTPRequestLimits().bodyMemoryBytes;
  for (const int32_t size : {buffer, buffer + 1, 1024 * 1024}) {
    std::string body = "a=";
    for (uint32_t seed = 7; static_cast<int32_t>(body.size()) < size - 4;) {
      seed = seed * 1103515245u + 12345u;
      body += static_cast<char>('a' + (seed >> 16) % 26);
    }
    body += "&b=2";
    for (const bool chunked : {false, true}) {
      std::string raw = "POST /form HTTP/1.1\r\nHost: h\r\n";
      if (chunked) {
        raw += "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 5000) {
          const std::string piece = body.substr(at, 5000);
          char line[16];
          std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
          raw += line + piece + "\r\n";
        }
        raw += "0\r\n\r\n";
      } else {
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }
      reader.Reset();
      for (size_t at = 0; at < raw.size(); at += 1000) {
        const int32_t count = static_cast<int32_t>(std::min<size_t>(1000, raw.size() - at));
        ASSERT_EQ(count, reader.Feed(count, raw.data() + at));
      }
      ASSERT_EQ(CHTTPRequestReader::State::kComplete, reader.GetState());
      const bool spooled = size > buffer;
      // Past the buffer the text keeps the head alone, whatever the body's length.
      EXPECT_EQ(reader.GetHeadLength() + (spooled ? 0 : size), reader.GetRequestText().GetLength()) << size;
      std::unique_ptr<CHTTPBodyFile> bodyFile = reader.TakeBodyFile();
      request.Load(0, "10.0.0.1", reader.GetHeadLength(), &reader.GetRequestText(), &bodyFile);
      EXPECT_EQ(spooled ? 1 : 0, CountTestFolderEntries(folder.Path())) << size;

      EXPECT_EQ(size, request.GetBodyLength()) << size << (chunked ? " chunked" : "");
      std::string blocks;
      EXPECT_TRUE(request.ReadBodyBlocks([&blocks](int32_t count, const char* bytes) {
        blocks.append(bytes, count);
        return true;
      }));
      EXPECT_TRUE(blocks == body) << size << (chunked ? " chunked" : "");
      // A handler that refuses a block ends the reading.
      EXPECT_FALSE(request.ReadBodyBlocks([](int32_t, const char*) { return false; }));
      int32_t length = 0;
      const char* whole = request.GetBody(&length);
      EXPECT_TRUE(std::string(whole, length) == body) << size;
      EXPECT_STREQ("2", request.GetPostVar(1, "b", true)) << size;
      request.Reset();
      EXPECT_EQ(0, CountTestFolderEntries(folder.Path())) << size;
    }
  }
}

TEST_F(HTTPRequestUploadTest, DropsBodiesThatCannotBeSplit) {
  // The body file arrives, but the Content-Type the request was framed by is gone.
  const std::string raw =
      Upload("--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n");
  reader.Reset();
  reader.Feed(static_cast<int32_t>(raw.size()), raw.data());
  std::unique_ptr<CHTTPBodyFile> bodyFile = reader.TakeBodyFile();
  ASSERT_NE(nullptr, bodyFile);
  CStr changed(reader.GetHeadLength(), raw.data());
  changed.ReplaceAll("Content-Type:", "X-Content-T:");
  request.Load(0, "10.0.0.1", changed.GetLength(), &changed, &bodyFile);
  EXPECT_EQ(nullptr, bodyFile);
  EXPECT_EQ(0, request.GetPostVarCount());
  EXPECT_EQ(0, CountTestFolderEntries(folder.Path()));

  // An unsplit body file goes with the request that held it.
  Receive(raw);
  EXPECT_EQ(1, CountTestFolderEntries(folder.Path()));
  EXPECT_EQ("GET POST ", [&] {
    CStr out;
    request.DescribeParams(out);
    return std::string(out.GetTextOrEmpty());
  }());
  request.Reset();
  EXPECT_EQ(0, CountTestFolderEntries(folder.Path()));
}

}  // namespace
