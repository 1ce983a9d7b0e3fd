// Tests of what both streams share: the length field, ranges read through the window
// (GetBytesAt, OffsetOf, SeekToPointer) on a memory and a file stream alike, offsets
// that stay right after the stream moved, copying between streams, and the failure
// reports of the replacing write.
#include "shared/base/streams/byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/streams/file_stream.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// Records the count of every Read, so a test sees whether a range touched the data.
template <class Stream>
class ReadRecorder : public Stream {
 public:
  int32_t Read(int32_t n, CStr** window) override {
    reads.push_back(n);
    return Stream::Read(n, window);
  }
  std::vector<int32_t> reads;
};

// Records the count of every Write.
class WriteRecorder : public CMemoryStream {
 public:
  using CMemoryStream::Write;
  int32_t Write(int32_t n, const void* data) override {
    writes.push_back(n);
    return CMemoryStream::Write(n, data);
  }
  std::vector<int32_t> writes;
};

TEST(ByteStream, FormatLengthFieldIsExactlyTenCharacters) {
  struct Case {
    int64_t value;
    const char* field;  // null: refused
  } cases[] = {
      {1234, "      1234"},
      {0, "         0"},
      {9999999999, "9999999999"},
      {-999999999, "-999999999"},
      {10000000000, nullptr},
      {-1000000000, nullptr},
      {INT64_MAX, nullptr},
  };
  for (const Case& c : cases) {
    char field[kLengthFieldWidth + 1] = "untouched!";
    EXPECT_EQ(FormatLengthField(c.value, field), c.field != nullptr) << c.value;
    EXPECT_EQ(std::string(field), c.field != nullptr ? c.field : "untouched!") << c.value;
  }
}

// GetBytesAt over the same content as a memory stream and as a file stream.
class RangeReadTest : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr size_t kSize = 100000;

  void SetUp() override {
    content = Pattern(kSize);
    if (GetParam()) {
      ASSERT_TRUE(WriteTestFile(folder.Join("data"), content));
      auto file = std::make_unique<ReadRecorder<CFileStream>>();
      ASSERT_EQ(file->OpenPath(folder.Join("data").c_str(), 0), kStreamOk);
      reads = &file->reads;
      stream = std::move(file);
    } else {
      auto memory = std::make_unique<ReadRecorder<CMemoryStream>>();
      ASSERT_EQ(memory->Write(static_cast<int32_t>(kSize), content.data()), kStreamOk);
      reads = &memory->reads;
      stream = std::move(memory);
    }
  }

  ScopedTestFolder folder;
  std::string content;
  std::unique_ptr<CByteStream> stream;
  std::vector<int32_t>* reads = nullptr;
};

TEST_P(RangeReadTest, ReadsOnlyWhenTheWindowDoesNotHoldTheRange) {
  // In order: each case starts from the window the one before it left.
  struct Case {
    int64_t offset;
    int32_t n;
    int32_t read;       // the count GetBytesAt reads with; 0: the window is used as it is
    int32_t available;  // -1: null is answered
  } cases[] = {
      {0, 100, 16384, 100},          // nothing read yet
      {16000, 384, 0, 384},          // ends exactly at the window's end
      {16300, 100, 16384, 100},      // crosses the window's end
      {16300, 0, 0, 0},              // an empty range inside the window
      {16301, 16383, 0, 16383},      // the rest of that window
      {100, 10, 16384, 10},          // before the window
      {50000, 30000, 34096, 30000},  // a large range reads 4096 bytes beyond it
      {99990, 100, 16384, 10},       // only ten bytes are left
      {100000, 1, 16384, -1},        // the end of the data
      {200000, 5, 16384, -1},        // past it
      {-1, 5, 0, -1},
      {-5, 5, 0, -1},                // cannot be sought: nothing read
      {10, -1, 0, -1},
      {INT64_MAX - 2, 5, 0, -1},     // the range's end overflows
  };
  for (const Case& c : cases) {
    reads->clear();
    int32_t available = 12345;
    const char* bytes = stream->GetBytesAt(c.offset, c.n, &available);
    std::string label = std::to_string(c.offset) + "+" + std::to_string(c.n);
    if (c.read == 0) {
      EXPECT_TRUE(reads->empty()) << label;
    } else {
      EXPECT_EQ(*reads, std::vector<int32_t>{c.read}) << label;
    }
    if (c.available < 0) {
      EXPECT_EQ(bytes, nullptr) << label;
      EXPECT_EQ(available, 0) << label;
      continue;
    }
    ASSERT_NE(bytes, nullptr) << label;
    EXPECT_EQ(available, c.available) << label;
    EXPECT_EQ(std::string(bytes, available), content.substr(c.offset, available)) << label;
    EXPECT_EQ(stream->OffsetOf(bytes), c.offset) << label;
  }
}

TEST_P(RangeReadTest, OffsetsInTheWindowSurviveMovingTheStream) {
  CStr* window = nullptr;
  ASSERT_EQ(stream->Read(100, &window), kStreamOk);
  const char* tenth = window->GetData() + 10;
  ASSERT_EQ(stream->Seek(500), kStreamOk);
  stream->SetPosition(7);
  // The window still holds bytes 0 to 99, and says so.
  EXPECT_EQ(stream->OffsetOf(tenth), 10);
  reads->clear();
  int32_t available = 0;
  const char* bytes = stream->GetBytesAt(10, 5, &available);
  EXPECT_TRUE(reads->empty());
  EXPECT_EQ(bytes, tenth);
  EXPECT_EQ(std::string(bytes, 5), content.substr(10, 5));

  EXPECT_EQ(stream->OffsetOf(window->GetData() + 100), 100);  // the end counts
  EXPECT_EQ(stream->OffsetOf(window->GetData() + 101), -1);
  EXPECT_EQ(stream->OffsetOf(nullptr), -1);
  EXPECT_EQ(stream->OffsetOf(content.data()), -1);
  EXPECT_EQ(stream->SeekToPointer(content.data()), kStreamWriteFailed);

  // Reading goes on from the pointer.
  ASSERT_EQ(stream->SeekToPointer(tenth), kStreamOk);
  EXPECT_EQ(stream->Tell(), 10);
  ASSERT_EQ(stream->Read(4, &window), kStreamOk);
  EXPECT_EQ(std::string(window->GetData(), 4), content.substr(10, 4));
}

TEST_P(RangeReadTest, BaseMovesEveryOffset) {
  CStr* window = nullptr;
  ASSERT_EQ(stream->Read(30, &window), kStreamOk);
  stream->SetBase(26);
  EXPECT_EQ(stream->Tell(), 4);
  EXPECT_EQ(stream->GetLength(), static_cast<int64_t>(kSize) - 26);
  EXPECT_EQ(stream->OffsetOf(window->GetData() + 26), 0);
  stream->SetBase(20);  // a second base counts from the data's start too
  EXPECT_EQ(stream->Tell(), 10);
  stream->SetBase(-4);  // ignored
  EXPECT_EQ(stream->Tell(), 10);
  int32_t available = 0;
  const char* bytes = stream->GetBytesAt(1000, 8, &available);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, available), content.substr(1020, 8));
  EXPECT_EQ(stream->OffsetOf(bytes), 1000);
  ASSERT_EQ(stream->Seek(0), kStreamOk);
  ASSERT_EQ(stream->Read(3, &window), kStreamOk);
  EXPECT_EQ(std::string(window->GetData(), 3), content.substr(20, 3));
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, RangeReadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "File" : "Memory");
                         });

TEST(ByteStream, CopyFromMovesOneMegabytePieces) {
  std::string content = Pattern(2621440);  // 2.5 MB
  CMemoryStream source;
  ASSERT_EQ(source.Write(static_cast<int32_t>(content.size()), content.data()), kStreamOk);
  WriteRecorder target;
  EXPECT_EQ(target.CopyFrom(&source), kStreamOk);
  EXPECT_EQ(target.writes, (std::vector<int32_t>{1048576, 1048576, 524288}));
  CStr copied;
  ASSERT_EQ(target.ReadAll(copied), kStreamOk);
  EXPECT_EQ(std::string(copied.GetData(), copied.GetLength()), content);

  EXPECT_EQ(target.CopyFrom(nullptr), kStreamOk);
  EXPECT_EQ(target.CopyFrom(&target), kStreamWriteFailed);
}

TEST(ByteStream, CopyFromReportsAFailedWrite) {
  CMemoryStream source;
  ASSERT_EQ(source.WriteText("some bytes"), kStreamOk);
  CFileStream full;
  ASSERT_EQ(full.OpenPath("/dev/full", 1), kStreamOk);
  // Read-only: the first piece is refused at once.
  CFileStream reader;
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("f"), ""));
  ASSERT_EQ(reader.OpenPath(folder.Join("f").c_str(), 0), kStreamOk);
  EXPECT_EQ(reader.CopyFrom(&source), kStreamWriteFailed);
  // A full disk shows when the bytes reach it.
  ASSERT_EQ(source.Rewind(), kStreamOk);
  EXPECT_EQ(full.CopyFrom(&source), kStreamOk);
  EXPECT_EQ(full.Close(), kStreamWriteFailed);
}

TEST(ByteStream, WriteTextAndWriteStr) {
  CMemoryStream stream;
  EXPECT_EQ(stream.WriteText(nullptr), kStreamOk);
  EXPECT_EQ(stream.WriteText("ab"), kStreamOk);
  CStr binary(3, "c\0d");
  EXPECT_EQ(stream.WriteStr(binary), kStreamOk);
  EXPECT_EQ(stream.WriteStr(CStr()), kStreamOk);
  EXPECT_EQ(stream.Write("e", 1), kStreamOk);  // the swapped argument order
  int32_t count = 0;
  const char* data = nullptr;
  ASSERT_EQ(stream.ReadBytes(100, &count, &data), kStreamOk);
  EXPECT_EQ(std::string(data, count), std::string("abc\0de", 6));
  EXPECT_EQ(stream.ReadBytes(100, &count, &data), kStreamNothingToRead);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(data, nullptr);
}

TEST(ByteStream, WriteReplacingTellsNothingToAppendFromAFailure) {
  struct Case {
    const char* text;
    const char* oldText;
    const char* newText;
    const char* written;
  } cases[] = {
      {"a.b.c", ".", "::", "a::b::c"},
      {"abab", "ab", "", ""},  // every byte replaced by nothing: written, not failed
      {"abc", "x", "", "abc"},
      {"", "x", "y", ""},
  };
  for (const Case& c : cases) {
    CMemoryStream stream;
    EXPECT_EQ(stream.WriteReplacing(c.text, static_cast<int32_t>(strlen(c.oldText)), c.oldText,
                                    static_cast<int32_t>(strlen(c.newText)), c.newText),
              kStreamOk)
        << c.text;
    CStr all;
    ASSERT_EQ(stream.ReadAll(all), kStreamOk);
    EXPECT_EQ(std::string(all.GetTextOrEmpty()), c.written) << c.text;
  }
  CMemoryStream stream;
  ScopedReallocFailure failure;
  EXPECT_EQ(stream.WriteReplacing("abab", 2, "ab", 0, ""), kStreamOk);
  EXPECT_EQ(stream.WriteReplacing("abc", 1, "x", 0, ""), kStreamWriteFailed);
  EXPECT_EQ(stream.GetLength(), 0);
}

}  // namespace
