// Tests of CHTTPRequestReader: requests in every piece size, pipelined requests left to
// the caller, bodies in memory and on disk, and every limit met exactly and passed.
#include "shared/web/http/http_request_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_body_spool.h"

namespace {

using State = CHTTPRequestReader::State;

class HTTPRequestReaderTest : public ::testing::Test {
 protected:
  // Feeds the input in pieces of the given size, as a connection would, until the reader
  // stops taking bytes; answers how many it took.
  static int32_t FeedAll(CHTTPRequestReader& reader, const std::string& input, int32_t piece) {
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(input.size())) {
      const int32_t count =
          std::min<int32_t>(piece, static_cast<int32_t>(input.size()) - offset);
      const int32_t used = reader.Feed(count, input.data() + offset);
      offset += used;
      if (used < count) break;
    }
    return offset;
  }

  static std::string Text(CHTTPRequestReader& reader) {
    return std::string(reader.GetRequestText().GetTextOrEmpty(),
                       reader.GetRequestText().GetLength());
  }

  CHTTPRequestLimits SmallLimits() const {
    CHTTPRequestLimits limits;
    limits.maxHeadBytes = 128;
    limits.maxBodyBytes = 64;
    limits.maxUploadBytes = 256;
    return limits;
  }

  ScopedTestFolder folder;
};

TEST_F(HTTPRequestReaderTest, CollectsRequestsInAnyPieces) {
  const struct {
    std::string input;
    std::string text;  // the request text when complete
    bool keepAlive;
  } cases[] = {
      {"GET /a?x=%41+b HTTP/1.0\r\nUser-Agent: t\r\n\r\n",
       "GET /a?x=%41+b HTTP/1.0\r\nUser-Agent: t\r\n\r\n", false},
      {"\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\nConnection: close\r\n\r\na=1&b=2",
       "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\nConnection: close\r\n\r\na=1&b=2",
       false},
      {"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\na=1\r\n4\r\n&b=2\r\n0\r\nX-Trailer: t\r\n\r\n",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\na=1&b=2", true},
      // A body that looks like a head of its own is still the body.
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 23\r\n\r\nGET /x HTTP/1.1\r\n\r\nabcd",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 23\r\n\r\nGET /x HTTP/1.1\r\n\r\nabcd", true},
  };
  for (const auto& c : cases) {
    for (int32_t piece : {1, 2, 5, 4096}) {
      CHTTPRequestReader reader(CHTTPRequestLimits(), folder.Path().c_str());
      EXPECT_FALSE(reader.HasStarted());
      EXPECT_EQ(static_cast<int32_t>(c.input.size()), FeedAll(reader, c.input, piece));
      ASSERT_EQ(State::kComplete, reader.GetState()) << c.input << " in " << piece;
      EXPECT_EQ(c.text, Text(reader)) << piece;
      EXPECT_EQ(static_cast<int32_t>(c.text.find("\r\n\r\n") + 4), reader.GetHeadLength());
      EXPECT_EQ(c.keepAlive, reader.GetFacts().keepAlive) << c.input;
      EXPECT_EQ(nullptr, reader.TakeBodyFile());
      // Nothing more is taken until the reader is reset for the next request.
      EXPECT_EQ(0, reader.Feed(4, "GET "));
    }
  }
}

TEST_F(HTTPRequestReaderTest, LeavesPipelinedRequestsToTheCaller) {
  const std::string first = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
  const std::string second = "GET /two HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string chunked =
      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n";
  CHTTPRequestReader reader(CHTTPRequestLimits(), folder.Path().c_str());
  for (const std::string& request : {first, chunked}) {
    const std::string both = request + second;
    EXPECT_EQ(static_cast<int32_t>(request.size()),
              reader.Feed(static_cast<int32_t>(both.size()), both.data()));
    EXPECT_EQ(State::kComplete, reader.GetState());
    reader.Reset();
    EXPECT_EQ(static_cast<int32_t>(second.size()),
              reader.Feed(static_cast<int32_t>(second.size()), both.data() + request.size()));
    EXPECT_EQ(State::kComplete, reader.GetState());
    EXPECT_EQ(second, Text(reader));
    reader.Reset();
  }
}

TEST_F(HTTPRequestReaderTest, WritesMultipartBodiesToAPrivateFile) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n";
  const std::string head =
      "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n";
  for (bool chunked : {false, true}) {
    std::string input = head;
    if (chunked) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx", body.size());
      input += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body +
               "\r\n0\r\n\r\n";
    } else {
      input += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    CHTTPRequestReader reader(CHTTPRequestLimits(), folder.Path().c_str());
    EXPECT_EQ(static_cast<int32_t>(input.size()), FeedAll(reader, input, 7));
    ASSERT_EQ(State::kComplete, reader.GetState());
    EXPECT_EQ(reader.GetHeadLength(), reader.GetRequestText().GetLength());  // head only
    std::unique_ptr<CHTTPBodyFile> file = reader.TakeBodyFile();
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(static_cast<int64_t>(body.size()), file->GetLength());
    ASSERT_TRUE(file->Rewind());
    const char* data = nullptr;
    const int32_t count = file->Read(4096, &data);
    EXPECT_EQ(body, std::string(data, count));
    struct stat status {};
    ASSERT_EQ(0, stat(file->GetPath().GetTextOrEmpty(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
    const std::string path = file->GetPath().GetTextOrEmpty();
    file.reset();
    EXPECT_NE(0, access(path.c_str(), F_OK));  // the file goes with its object
  }
  EXPECT_EQ(0, CountTestFolderEntries(folder.Path()));
}

TEST_F(HTTPRequestReaderTest, RefusesRequestsAtEveryLimit) {
  const CHTTPRequestLimits limits = SmallLimits();
  const std::string host = "Host: h\r\n";
  // A head of exactly maxHeadBytes, and one byte longer.
  const std::string shortHead = "GET / HTTP/1.1\r\n" + host + "X: ";
  const std::string exactHead =
      shortHead + std::string(limits.maxHeadBytes - shortHead.size() - 4, 'v') + "\r\n\r\n";
  const std::string multipart = "Content-Type: multipart/form-data; boundary=b\r\n";
  const struct {
    std::string input;
    State state;
    int32_t status;
  } cases[] = {
      {exactHead, State::kComplete, 0},
      {exactHead.substr(0, 20) + "v" + exactHead.substr(20), State::kFailed, 431},
      {"GET /" + std::string(200, 'p'), State::kFailed, 414},
      {std::string(200, '\n'), State::kFailed, 400},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 64\r\n\r\n" + std::string(64, 'b'),
       State::kComplete, 0},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 65\r\n\r\n", State::kFailed, 413},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n40\r\n" +
           std::string(64, 'b') + "\r\n0\r\n\r\n",
       State::kComplete, 0},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n40\r\n" +
           std::string(64, 'b') + "\r\n1\r\n",
       State::kFailed, 413},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", State::kFailed,
       400},
      {"POST / HTTP/1.1\r\n" + host + multipart + "Content-Length: 256\r\n\r\n" +
           std::string(256, 'u'),
       State::kComplete, 0},
      {"POST / HTTP/1.1\r\n" + host + multipart + "Content-Length: 257\r\n\r\n", State::kFailed,
       413},
      {"GET / HTTP/1.1\r\n\r\n", State::kFailed, 400},
      {"GET / HTTP/2.0\r\n\r\n", State::kFailed, 505},
  };
  for (const auto& c : cases) {
    for (int32_t piece : {3, 4096}) {
      CHTTPRequestReader reader(limits, folder.Path().c_str());
      FeedAll(reader, c.input, piece);
      EXPECT_EQ(c.state, reader.GetState()) << c.input.substr(0, 60) << " in " << piece;
      EXPECT_EQ(c.status, reader.GetRefusalStatus()) << c.input.substr(0, 60);
      // A refused request keeps no body file, and no more than a head's worth of text.
      if (c.state == State::kFailed) {
        EXPECT_EQ(nullptr, reader.TakeBodyFile());
      }
      EXPECT_LE(reader.GetRequestText().GetLength(), limits.maxHeadBytes + limits.maxBodyBytes);
    }
  }
  EXPECT_EQ(0, CountTestFolderEntries(folder.Path()));
}

TEST_F(HTTPRequestReaderTest, ResetsForTheNextRequestAndFailsWithoutATempFolder) {
  CHTTPRequestReader reader(CHTTPRequestLimits(), folder.Join("missing/").c_str());
  const std::string partial = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab";
  FeedAll(reader, partial, 4096);
  EXPECT_EQ(State::kBody, reader.GetState());
  EXPECT_TRUE(reader.HasStarted());
  reader.Reset();
  EXPECT_FALSE(reader.HasStarted());
  EXPECT_EQ(State::kHead, reader.GetState());
  EXPECT_EQ(0, reader.GetRequestText().GetLength());

  const std::string upload =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 5\r\n\r\n";
  // The file is made with the first body byte, so a head refused by the server leaves
  // nothing behind.
  FeedAll(reader, upload, 4096);
  EXPECT_EQ(State::kBody, reader.GetState());
  FeedAll(reader, "--b--", 4096);
  EXPECT_EQ(State::kFailed, reader.GetState());
  EXPECT_EQ(500, reader.GetRefusalStatus());
}

}  // namespace

namespace {

// A held body waits for the server's word on the head: nothing of it is taken (nor put
// in a file) before AdmitBody.
TEST(HTTPRequestReaderHold, StopsAtTheHeadUntilAdmitted) {
  ScopedTestFolder folder;
  CHTTPRequestReader reader(CHTTPRequestLimits(), folder.Join("").c_str());
  reader.SetHoldBody(true);
  const std::string head =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 5\r\n\r\n";
  const std::string input = head + "--b--";
  EXPECT_EQ(static_cast<int32_t>(head.size()),
            reader.Feed(static_cast<int32_t>(input.size()), input.data()));
  EXPECT_TRUE(reader.IsBodyHeld());
  EXPECT_EQ(CHTTPRequestReader::State::kBody, reader.GetState());
  EXPECT_EQ(0, reader.Feed(5, input.data() + head.size()));
  EXPECT_TRUE(std::filesystem::is_empty(folder.Join("")));
  reader.AdmitBody(true);
  EXPECT_EQ(5, reader.Feed(5, input.data() + head.size()));
  EXPECT_EQ(CHTTPRequestReader::State::kComplete, reader.GetState());
}

// The files under the folder and their bytes together.
int64_t BodyBytesOnDisk(const std::string& folder) {
  int64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  }
  return bytes;
}

// A body nobody is known to want (no login checked on its head) is kept only up to the
// memory buffer: a longer one, plain, chunked or multipart, is read to its end without
// being kept and then refused 413, and leaves nothing on disk past a small multipart
// form's; the same bodies of a wanted request are taken whole.
TEST(HTTPRequestReaderHold, HoldsAStrangersBodyToTheMemoryBuffer) {
  const std::string big(200 * 1024, 'x');
  std::string chunkedBig;
  for (int piece = 0; piece < 50; ++piece) chunkedBig += "1000\r\n" + std::string(4096, 'y') + "\r\n";
  chunkedBig += "0\r\n\r\n";
  const std::string form = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--b--\r\n";
  struct Case {
    const char* name;
    std::string input;
    bool fitsAStranger;
  } cases[] = {
      {"plain 200 KB", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       false},
      {"chunked 200 KB", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBig, false},
      {"multipart 200 KB",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\n\r\n" + big,
       false},
      {"login form", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 19\r\n\r\nuser=a&password=bcd", true},
      {"small multipart form",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       true},
  };
  for (const Case& c : cases) {
    for (const bool wanted : {false, true}) {
      ScopedTestFolder folder;
      CHTTPRequestReader reader(CHTTPRequestLimits(), folder.Join("").c_str());
      reader.SetHoldBody(true);
      int32_t used = reader.Feed(static_cast<int32_t>(c.input.size()), c.input.data());
      ASSERT_TRUE(reader.IsBodyHeld()) << c.name;
      reader.AdmitBody(wanted);
      int64_t mostOnDisk = 0;
      while (used < static_cast<int32_t>(c.input.size()) && reader.GetState() == State::kBody) {
        const int32_t piece = std::min<int32_t>(8192, static_cast<int32_t>(c.input.size()) - used);
        used += reader.Feed(piece, c.input.data() + used);
        mostOnDisk = std::max(mostOnDisk, BodyBytesOnDisk(folder.Join("")));
      }
      if (wanted || c.fitsAStranger) {
        EXPECT_EQ(State::kComplete, reader.GetState()) << c.name << (wanted ? ", wanted" : "");
      } else {
        EXPECT_EQ(State::kFailed, reader.GetState()) << c.name;
        EXPECT_EQ(413, reader.GetRefusalStatus()) << c.name;
        EXPECT_EQ(used, static_cast<int32_t>(c.input.size())) << c.name;
        EXPECT_LE(mostOnDisk, CHTTPRequestLimits().bodyMemoryBytes) << c.name;
      }
    }
  }
}

// A wanted body that cannot fit in half of the room its disk has left is refused 507
// from its Content-Length, before a byte of it is read; one that fits is taken. The
// bytes of body files count while the files exist.
TEST(HTTPRequestReaderHold, RefusesABodyPastTheRoomForAllBodies) {
  ScopedTestFolder folder;
  CHTTPRequestLimits limits;
  limits.maxUploadBytes = int64_t{1} << 62;
  const std::string huge = "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                           "Content-Length: " + std::to_string(int64_t{1} << 55) + "\r\n\r\n--b";
  CHTTPRequestReader refused(limits, folder.Join("").c_str());
  refused.SetHoldBody(true);
  refused.Feed(static_cast<int32_t>(huge.size()), huge.data());
  refused.AdmitBody(true);
  EXPECT_EQ(State::kFailed, refused.GetState());
  EXPECT_EQ(507, refused.GetRefusalStatus());
  EXPECT_TRUE(std::filesystem::is_empty(folder.Join("")));

  const int64_t heldBefore = CHTTPBodySpool::Shared().GetHeld();
  const std::string body(300 * 1024, 'z');
  const std::string taken = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
  CHTTPRequestReader reader(limits, folder.Join("").c_str());
  reader.SetHoldBody(true);
  const int32_t head = reader.Feed(static_cast<int32_t>(taken.size()), taken.data());
  reader.AdmitBody(true);
  reader.Feed(static_cast<int32_t>(taken.size()) - head, taken.data() + head);
  ASSERT_EQ(State::kComplete, reader.GetState());
  std::unique_ptr<CHTTPBodyFile> file = reader.TakeBodyFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(CHTTPBodySpool::Shared().GetHeld(), heldBefore + static_cast<int64_t>(body.size()));
  file.reset();
  EXPECT_EQ(CHTTPBodySpool::Shared().GetHeld(), heldBefore);
  EXPECT_FALSE(CHTTPBodySpool::Shared().Take(folder.Join("").c_str(), int64_t{1} << 61));
  EXPECT_EQ(CHTTPBodySpool::Shared().GetHeld(), heldBefore);
}

}  // namespace

namespace {

// A head whose lines end in a bare LF never ends by CR LF CR LF: it is refused at once
// rather than left waiting; a LF in the body is the body's business.
TEST(HTTPRequestReaderBareLF, HeadLinesMustEndInCRLF) {
  for (const std::string head : {"GET / HTTP/1.1\nHost: h\n\n", "GET / HTTP/1.1\r\nHost: h\n\r\n",
                                  "GET / HTTP/1.1\r\nHost: h\r\n\n"}) {
    CHTTPRequestReader reader;
    reader.Feed(static_cast<int32_t>(head.size()), head.data());
    EXPECT_EQ(CHTTPRequestReader::State::kFailed, reader.GetState()) << head;
    EXPECT_EQ(400, reader.GetRefusalStatus());
  }
  CHTTPRequestReader reader;
  const std::string request = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\na\nb";
  reader.Feed(static_cast<int32_t>(request.size()), request.data());
  EXPECT_EQ(CHTTPRequestReader::State::kComplete, reader.GetState());
}

}  // namespace
