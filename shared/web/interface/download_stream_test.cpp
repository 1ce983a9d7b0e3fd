// CDownloadStream: the body is exactly the promised length in pieces of at most 65535
// bytes, and a file that ends early closes the connection after the short body.
#include "shared/web/interface/download_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/regular_file_open.h"
#include "shared/web/http/testing/send_buffer_drain.h"

namespace {

TEST(DownloadStream, SendsThePromisedLengthAndClosesAfterAShortFile) {
  const struct {
    size_t fileBytes;
    int64_t promised;
    size_t sent;
    int32_t close;
  } cases[] = {
      {200000, 200000, 200000, 0},
      {0, 0, 0, 0},
      {1000, 600, 600, 0},   // the file grew after the head was written
      {1000, 5000, 1000, 1}, // it shrank: the client must see the connection end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileBytes);
    ScopedTestFolder folder;
    const std::string bytes = TestPatternBytes(c.fileBytes);
    ASSERT_TRUE(WriteTestFile(folder.Join("data"), bytes));
    auto file = std::make_unique<CDiskFile>();
    FileStatus status;
    ASSERT_TRUE(OpenRegularFileForReading(*file, folder.Join("data").c_str(), &status));
    CSendBuffer buffer(0);
    buffer.SetSource(std::make_unique<CDownloadStream>(std::move(file), c.promised));
    std::vector<int32_t> pieces;
    const std::string body = DrainSendSource(buffer, &pieces);
    EXPECT_TRUE(body == bytes.substr(0, c.sent));
    for (int32_t piece : pieces) EXPECT_LE(piece, CDownloadStream::kPieceSize);
    EXPECT_EQ(buffer.closeAfterSend, c.close);
  }
}

}  // namespace
