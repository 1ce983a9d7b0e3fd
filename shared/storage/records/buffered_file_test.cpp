// Tests of CBufferedFile: write buffering and its bypass, seeks saved between adjacent
// records, pre-sizing on Create, and write failures that are reported.
#include "shared/storage/records/buffered_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs CBufferedFile against real files in a scoped folder, and against the /dev/full device for
// writes that cannot land. Each test builds its own file object and checks what it reports. Where
// stored bytes matter they are read back through ReadTestFile, independently of the object, and
// buffered records only after Close.
TEST(BufferedFileTest, LargeWritesBypassTheBufferAndSmallOnesShareIt) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("data.bid");
  CBufferedFile file(path.c_str(), 64, 1000);
  ASSERT_EQ(file.Create(), 0);
  ASSERT_TRUE(file.Open("rb+"));
  std::vector<uint8_t> big(70000, 0x5A);
  EXPECT_EQ(file.Write(big.data(), 1, big.size()), big.size());
  EXPECT_EQ(file.GetOffset(), 70000);
  EXPECT_EQ(file.GetBuffered(), 0);

  // Two 100-byte records at adjacent positions (100 bytes pad to two 64-byte blocks).
  std::vector<uint8_t> record(128, 0x11);
  // The large write left the offset at 70000, so the record at block 10 costs one seek, to byte 9
  // * 64 = 576. It ends at 704, where block 12 starts, so the second needs none.
  const int64_t seeksBefore = file.GetSeekCount();
  for (uint64_t position : {10u, 12u}) {
    ASSERT_TRUE(file.SeekBlockIfNeeded(position));
    ASSERT_EQ(file.Write(record.data(), 1, record.size()), record.size());
  }
  EXPECT_EQ(file.GetSeekCount() - seeksBefore, 1);
  EXPECT_EQ(file.GetBuffered(), 256);
  ASSERT_TRUE(file.Close());
  std::string bytes = ReadTestFile(path);
  ASSERT_GE(bytes.size(), 9u * 64 + 256);
  EXPECT_EQ(bytes.substr(9 * 64, 256), std::string(256, 0x11));
  EXPECT_FALSE(file.TakeWriteFailure());
}

TEST(BufferedFileTest, CreatePresizesOnceAndLeavesExistingFiles) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("new.bid");
  CBufferedFile file(path.c_str(), 512, 393312);
  // 0x8000 is 64 * 512, and block 64 starts at 63 * 512 = 32256; the single byte there makes the
  // size 32257.
  file.SetPresizeLimit(0x8000);
  EXPECT_EQ(file.Create(), 0);
  std::string bytes = ReadTestFile(path);
  ASSERT_EQ(bytes.size(), 63u * 512 + 1);  // "A" at the start of block 64
  EXPECT_EQ(bytes.back(), 'A');

  WriteTestFile(path, "kept");
  EXPECT_EQ(file.Create(), 0);  // a second call does not look at the file
  CBufferedFile other(path.c_str(), 512, 10);
  EXPECT_EQ(other.Create(), 0);
  EXPECT_EQ(ReadTestFile(path), "kept");

  CBufferedFile nowhere(folder.Join("missing/x.bid").c_str(), 512, 10);
  EXPECT_EQ(nowhere.Create(), kCreateNotCreated);
}

TEST(BufferedFileTest, LostWritesAreReported) {
  CBufferedFile file("/dev/full", 64, 100);
  ASSERT_TRUE(file.Open("rb+"));
  uint8_t record[100] = {};
  EXPECT_EQ(file.Write(record, 1, sizeof record), sizeof record);  // buffered
  EXPECT_FALSE(file.Flush());
  EXPECT_TRUE(file.TakeWriteFailure());
  EXPECT_FALSE(file.TakeWriteFailure());
  // Too large for the buffer, so the loss shows in the return value of Write itself, not at a
  // later Flush.
  std::vector<uint8_t> big(70000);
  EXPECT_EQ(file.Write(big.data(), 1, big.size()), 0u);
  EXPECT_TRUE(file.TakeWriteFailure());
}

TEST(BufferedFileTest, StoredStringsLongerThanTheFileFailWithoutAllocating) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("s.bid");
  // The explicit size, 4 + 5 + 4 = 13, keeps the embedded zero bytes. The second length,
  // 0x7fffffff, has no bytes behind it.
  WriteTestFile(path, std::string("\x05\0\0\0hello\xff\xff\xff\x7f", 13));
  CBufferedFile file(path.c_str(), 4, 100);
  ASSERT_TRUE(file.Open("rb"));
  char* text = nullptr;
  EXPECT_EQ(file.ReadString32(&text), 5u);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(file.ReadString32(&text), 0u);
  free(text);
}

}  // namespace
