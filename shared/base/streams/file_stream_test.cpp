// Tests of CFileStream: when buffered writes reach the file, what each open mode allows,
// writes that stay at the end while reads move, length patches and cuts, offsets past
// 4 GB on a sparse file, hostile counts, and writes lost to a full disk or a closed
// descriptor.
#include "shared/base/streams/file_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Asks the file system by path, so bytes still held in the stream's own buffer do not count. An
// error gives -1 rather than an exception, which keeps a missing file apart from an empty one,
// which gives 0.
int64_t SizeOnDisk(const std::string& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// googletest builds a new fixture object for each test, so each one gets its own folder member. A
// test that reuses "data" for several cases must reset the file itself, through mode 3, fs::remove
// or WriteTestFile.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.IsValid()); }
  std::string Path(const char* name = "data") const { return folder.Join(name); }

  ScopedTestFolder folder;
};

// Each Write ends in Flush(false), which writes only when the buffer holds more than 131072 bytes.
// With 10240-byte chunks, twelve make 122880 and wait; the thirteenth makes 133120 and sends all
// thirteen.
TEST_F(FileStreamTest, BufferedWritesReachTheFileOncePastTheWindowSize) {
  struct Case {
    int32_t chunk;
    int32_t chunks;
    int32_t firstWritten;  // the chunk after which the file first holds bytes; 0: never
  } cases[] = {
      {10240, 10, 0},    // 100 KB wait for Flush or Close
      {10240, 20, 13},   // 130 KB is the first amount past 128 KB: all of it goes
      {131072, 1, 0},    // exactly 128 KB is not past it
      {131073, 1, 1},
      {204800, 1, 1},
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.chunk) + "x" + std::to_string(c.chunks);
    CFileStream stream;
    // Mode 3 empties the file the case before left, so the sizes on disk start from 0 again.
    ASSERT_EQ(stream.OpenPath(Path().c_str(), 3), kStreamOk);
    std::string chunk(c.chunk, 'x');
    for (int32_t i = 1; i <= c.chunks; ++i) {
      ASSERT_EQ(stream.Write(c.chunk, chunk.data()), kStreamOk) << label;
      // The length grows as soon as bytes are buffered, whether or not they have reached the file.
      EXPECT_EQ(stream.GetLength(), static_cast<int64_t>(c.chunk) * i) << label;
      // Holds only while no case passes the limit twice. In the 20-chunk case the seven chunks
      // after the first write make 71680 bytes, which stay buffered until Close.
      int64_t onDisk = c.firstWritten != 0 && i >= c.firstWritten
                           ? static_cast<int64_t>(c.chunk) * c.firstWritten
                           : 0;
      EXPECT_EQ(SizeOnDisk(Path()), onDisk) << label << " chunk " << i;
    }
    ASSERT_EQ(stream.Close(), kStreamOk) << label;
    EXPECT_EQ(SizeOnDisk(Path()), static_cast<int64_t>(c.chunk) * c.chunks) << label;
  }
}

TEST_F(FileStreamTest, FlushCloseAndDestructionWriteWhatIsBuffered) {
  {
    CFileStream stream;
    ASSERT_EQ(stream.OpenPath(Path().c_str(), 2), kStreamOk);
    ASSERT_EQ(stream.WriteText("abc"), kStreamOk);
    EXPECT_EQ(SizeOnDisk(Path()), 0);
    // Three bytes are far below the window size, so an unforced flush leaves them in memory; only
    // the forced one below moves them.
    EXPECT_EQ(stream.Flush(false), kStreamOk);
    EXPECT_EQ(SizeOnDisk(Path()), 0);
    EXPECT_EQ(stream.Flush(true), kStreamOk);
    EXPECT_EQ(ReadTestFile(Path()), "abc");
    ASSERT_EQ(stream.WriteText("def"), kStreamOk);
    ASSERT_EQ(stream.Close(), kStreamOk);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(ReadTestFile(Path()), "abcdef");
    ASSERT_EQ(stream.Open(2), kStreamOk);  // the path stays
    EXPECT_EQ(stream.GetLength(), 6);
    // There is no Close after this write: the destructor at the end of the block has to write
    // "ghi". The file must therefore be read outside the block.
    ASSERT_EQ(stream.WriteText("ghi"), kStreamOk);
  }
  EXPECT_EQ(ReadTestFile(Path()), "abcdefghi");
}

// A mode that cannot be opened is still stored in the stream, so the refused write in the last two
// cases comes from the missing file, not from the mode. Closing such a stream answers kStreamOk,
// as there is nothing to write or close.
TEST_F(FileStreamTest, WhatEachOpenModeAllows) {
  struct Case {
    int32_t mode;
    int32_t opened;
    int64_t length;   // after opening
    int32_t written;  // the answer to a write
    const char* content;
  } cases[] = {
      {0, kStreamOk, 3, kStreamWriteFailed, "old"},
      {1, kStreamOk, 3, kStreamOk, "oldnew"},
      {2, kStreamOk, 3, kStreamOk, "oldnew"},
      {3, kStreamOk, 0, kStreamOk, "new"},  // emptied as it opens
      {4, kStreamOk, 3, kStreamOk, "oldnew"},
      {5, kStreamOpenFailed, 0, kStreamWriteFailed, "old"},
      {-1, kStreamOpenFailed, 0, kStreamWriteFailed, "old"},
  };
  for (const Case& c : cases) {
    // Writes the file anew for each case, since the modes that allow writing change it.
    ASSERT_TRUE(WriteTestFile(Path(), "old"));
    CFileStream stream;
    EXPECT_EQ(stream.OpenPath(Path().c_str(), c.mode), c.opened) << c.mode;
    EXPECT_EQ(stream.GetLength(), c.length) << c.mode;
    EXPECT_EQ(stream.WriteText("new"), c.written) << c.mode;
    EXPECT_EQ(stream.Close(), kStreamOk) << c.mode;
    EXPECT_EQ(ReadTestFile(Path()), c.content) << c.mode;
  }

  CFileStream stream;
  EXPECT_EQ(stream.OpenPath(nullptr, 2), kStreamWriteFailed);
  EXPECT_EQ(stream.OpenPath("", 2), kStreamWriteFailed);
  // OpenPath turned down the null and the empty path before storing anything, so Open finds no
  // path and answers kStreamOpenFailed instead of kStreamWriteFailed.
  EXPECT_EQ(stream.Open(2), kStreamOpenFailed);  // no path yet
  EXPECT_EQ(stream.WriteText("lost"), kStreamWriteFailed);
  EXPECT_EQ(stream.OpenPath(Path("missing").c_str(), 0), kStreamOpenFailed);
  EXPECT_EQ(stream.OpenPath(Path("missing").c_str(), 1), kStreamOpenFailed);
  EXPECT_EQ(stream.OpenPath(Path("missing").c_str(), 2), kStreamOk);
  EXPECT_EQ(stream.GetLength(), 0);
  EXPECT_EQ(stream.Delete(), kStreamOk);
  EXPECT_FALSE(fs::exists(Path("missing")));
  // Delete keeps the path, so the second call tries the same file again and fails because it is
  // gone.
  EXPECT_EQ(stream.Delete(), kStreamWriteFailed);
}

// Follows the two places the stream keeps apart: the file's end, where writes go, and readOffset,
// where reading resumes. The first read leaves readOffset at 4; the next read writes "ab" at the
// end, seeks back to 4 and returns "456", which leaves it at 7.
TEST_F(FileStreamTest, WritesStayAtTheEndWhileReadsMove) {
  ASSERT_TRUE(WriteTestFile(Path(), "0123456789"));
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 2), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(4, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "0123");
  ASSERT_EQ(stream.WriteText("ab"), kStreamOk);
  EXPECT_EQ(stream.GetLength(), 12);
  ASSERT_EQ(stream.Read(3, &window), kStreamOk);  // reading goes on where it stood
  EXPECT_EQ(StrBytes(*window), "456");
  ASSERT_EQ(stream.WriteText("cd"), kStreamOk);
  CStr rest;
  ASSERT_EQ(stream.ReadAll(rest), kStreamOk);  // and sees what was written
  EXPECT_EQ(StrBytes(rest), "789abcd");
  // Ten original bytes and the four appended ones have all been read. Tell counts what reads and
  // seeks covered; the writes did not move it.
  EXPECT_EQ(stream.Tell(), 14);
  ASSERT_EQ(stream.Read(10, &window), kStreamOk);  // the end: an empty window
  EXPECT_EQ(window->GetLength(), 0);

  ASSERT_EQ(stream.WriteText("e"), kStreamOk);
  // Rewind empties the buffer too, so it must flush first; otherwise the "e" would be missing from
  // the read below.
  ASSERT_EQ(stream.Rewind(), kStreamOk);  // buffered bytes are written, not dropped
  EXPECT_EQ(stream.Tell(), 0);
  ASSERT_EQ(stream.Read(100, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "0123456789abcde");
  ASSERT_EQ(stream.Close(), kStreamOk);
  EXPECT_EQ(ReadTestFile(Path()), "0123456789abcde");

  CFileStream closed;
  // A refused read returns before it sets the pointer, so window still points at the first
  // stream's window and remains usable in the SeekToPointer call below.
  EXPECT_EQ(closed.Read(10, &window), kStreamNothingToRead);
  EXPECT_EQ(closed.ReadAll(rest), kStreamNothingToRead);
  EXPECT_EQ(closed.Seek(0), kStreamWriteFailed);
  // With no file the flush has nothing to do and succeeds; the failure reported is that of the
  // seek.
  EXPECT_EQ(closed.Rewind(), kStreamWriteFailed);
  EXPECT_EQ(closed.SeekToPointer(window->GetData()), kStreamWriteFailed);
}

// The header is 26 bytes with its field at 16, and the content is 30, so the file is 56 bytes when
// patched. The last offset with room for ten bytes is 46. Offsets count from the start of the file
// even though a base is set, while the value -1 stands for the length behind the base: 56 - 26 =
// 30.
TEST_F(FileStreamTest, LengthFieldsArePatchedOnlyInsideTheFile) {
  const std::string header = "QZVML100EMAIL   LLLLLLLLLL";
  const std::string content = "0123456789abcdefghij0123456789";
  struct Case {
    int32_t mode;
    int64_t offset;
    int64_t value;
    int32_t result;
    std::string header;  // afterwards
  } cases[] = {
      {2, 16, 1234, kStreamOk, "QZVML100EMAIL         1234"},
      {2, 16, -1, kStreamOk, "QZVML100EMAIL           30"},  // the content behind the base
      {3, 16, -1, kStreamOk, "QZVML100EMAIL           30"},
      {2, 46, 7, kStreamOk, header},                          // the last ten bytes
      {2, 47, 7, kStreamWriteFailed, header},                 // would extend the file
      {2, -1, 7, kStreamWriteFailed, header},
      {2, INT64_MAX, 7, kStreamWriteFailed, header},
      {2, 16, 12345678901, kStreamWriteFailed, header},      // needs eleven characters
      {4, 16, 1234, kStreamWriteFailed, header},             // appends cannot be placed
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.mode) + "@" + std::to_string(c.offset);
    // Modes 2 and 4 keep what a file holds, so the last case's bytes would otherwise come before
    // this header.
    fs::remove(Path());
    CFileStream stream;
    ASSERT_EQ(stream.OpenPath(Path().c_str(), c.mode), kStreamOk) << label;
    ASSERT_EQ(stream.WriteText(header.c_str()), kStreamOk);
    ASSERT_EQ(stream.WriteText(content.c_str()), kStreamOk);  // both still buffered
    stream.SetBase(26);
    EXPECT_EQ(stream.WriteLengthField(c.offset, c.value), c.result) << label;
    // A successful patch has moved the file to the field. The next buffered write seeks to the end
    // again, so "tail" must follow the content whatever the patch did.
    ASSERT_EQ(stream.WriteText("tail"), kStreamOk);  // still at the end
    ASSERT_EQ(stream.Close(), kStreamOk) << label;
    std::string file = ReadTestFile(Path());
    ASSERT_EQ(file.size(), 60u) << label;
    EXPECT_EQ(file.substr(0, 26), c.header) << label;
    // Only the patch at 46 falls in the content: 46 - 26 = 20, so it replaces the content's last
    // ten bytes.
    if (c.offset != 46 || c.result != kStreamOk) {
      EXPECT_EQ(file.substr(26), content + "tail") << label;
    } else {
      EXPECT_EQ(file.substr(26), content.substr(0, 20) + "         7tail") << label;
    }
  }

  // A read-only stream has nothing to patch, nor has a closed one.
  CFileStream stream;
  EXPECT_EQ(stream.WriteLengthField(0, 1), kStreamWriteFailed);
  // Opens the 60-byte file the last case left, so there is room for a field at 0 and the refusal
  // comes from the mode.
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 0), kStreamOk);
  EXPECT_EQ(stream.WriteLengthField(0, 1), kStreamWriteFailed);
}

// The patch marks the file as moved, so the next read seeks back to readOffset 12, behind the ten
// L's and "01", and returns "234".
TEST_F(FileStreamTest, APatchLeavesReadingWhereItStood) {
  ASSERT_TRUE(WriteTestFile(Path(), "LLLLLLLLLL0123456789"));
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 1), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(12, &window), kStreamOk);
  ASSERT_EQ(stream.WriteLengthField(0, 20), kStreamOk);
  ASSERT_EQ(stream.Read(3, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "234");
  ASSERT_EQ(stream.Close(), kStreamOk);
  EXPECT_EQ(ReadTestFile(Path()), "        200123456789");
}

TEST_F(FileStreamTest, TruncateCutsAndKeepsTheLengthTrue) {
  ASSERT_TRUE(WriteTestFile(Path(), "0123456789"));
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 2), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(4, &window), kStreamOk);
  // The file stands behind the four bytes just read, so -1 cuts there and the length becomes 4.
  ASSERT_EQ(stream.Truncate(-1), kStreamOk);  // at the read position
  EXPECT_EQ(stream.GetLength(), 4);
  ASSERT_EQ(stream.WriteText("xy"), kStreamOk);
  EXPECT_EQ(stream.GetLength(), 6);
  ASSERT_EQ(stream.Flush(true), kStreamOk);
  EXPECT_EQ(ReadTestFile(Path()), "0123xy");

  ASSERT_EQ(stream.WriteText("zz"), kStreamOk);  // buffered bytes come before the cut
  // Truncate flushes first: the file becomes the eight bytes "0123xyzz" and the cut at 7 removes
  // the last one. Cutting before the flush would let "zz" land behind the cut.
  ASSERT_EQ(stream.Truncate(7), kStreamOk);
  EXPECT_EQ(stream.GetLength(), 7);
  EXPECT_EQ(stream.WriteLengthField(0, 1), kStreamWriteFailed);  // only 7 bytes now
  ASSERT_EQ(stream.Truncate(12), kStreamOk);                      // extends with zeros
  ASSERT_EQ(stream.Close(), kStreamOk);
  // The explicit count of 12 is needed because the expected text contains zero bytes, where a
  // plain C string would end.
  EXPECT_EQ(ReadTestFile(Path()), std::string("0123xyz\0\0\0\0\0", 12));

  EXPECT_EQ(stream.Truncate(0), kStreamWriteFailed);  // no file
  ASSERT_EQ(stream.Open(0), kStreamOk);
  // Truncate does not look at the mode; the refusal comes from setting the length on a file opened
  // for reading. The -2 below is refused earlier, as a negative target.
  EXPECT_EQ(stream.Truncate(0), kStreamWriteFailed);  // read-only
  EXPECT_EQ(stream.Truncate(-2), kStreamWriteFailed);
}

// "<a>" becomes "&lt;a&gt;", 9 bytes, and "a\nb" becomes 4 bytes with its longer line end, 13 in
// all. The field then covers the first ten bytes, the escaped text and the "a", and leaves the
// line end and "b".
TEST_F(FileStreamTest, EscapedWritesCountTheBytesTheyWrite) {
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 3), kStreamOk);
  ASSERT_EQ(stream.WriteEscaped("<a>", 3, kXmlEscape), kStreamOk);
  EXPECT_EQ(stream.GetLength(), 9);
  ASSERT_EQ(stream.WriteReplacing("a\nb", 1, "\n", 2, "\r\n"), kStreamOk);
  EXPECT_EQ(stream.GetLength(), 13);
  ASSERT_EQ(stream.WriteLengthField(0, -1), kStreamOk);
  ASSERT_EQ(stream.Close(), kStreamOk);
  EXPECT_EQ(ReadTestFile(Path()), "        13\r\nb");
}

// The file is 5 GB long, so offsets and lengths here do not fit in 32 bits. A value cut to 32 bits
// anywhere would turn 4 GB + 100 into 100 and read zeros instead of "MARK".
TEST_F(FileStreamTest, OffsetsPastFourGigabytes) {
  constexpr int64_t kFourGB = int64_t{1} << 32;
  constexpr int64_t kSize = kFourGB + (int64_t{1} << 30);
  {
    FILE* sparse = FsOpenStream(Path().c_str(), "wb+");
    ASSERT_NE(sparse, nullptr);
    ASSERT_TRUE(SetOpenFileLength(sparse, kSize));  // a hole: nothing is written
    ASSERT_TRUE(FsStreamSeek(sparse, kFourGB + 100, SEEK_SET));
    ASSERT_EQ(fwrite("MARK", 1, 4, sparse), 4u);
    ASSERT_EQ(fclose(sparse), 0);
  }
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 2), kStreamOk);
  EXPECT_EQ(stream.GetLength(), kSize);
  ASSERT_EQ(stream.Seek(kFourGB + 100), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(4, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "MARK");
  EXPECT_EQ(stream.Tell(), kFourGB + 104);
  EXPECT_EQ(stream.OffsetOf(window->GetData()), kFourGB + 100);
  int32_t available = 0;
  // The window holds the four bytes from 4 GB + 100, so this range lies inside it.
  const char* bytes = stream.GetBytesAt(kFourGB + 102, 2, &available);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, available), "RK");

  // Setting the base keeps the window and the place in the file; only the numbers reported change,
  // here by 4 GB.
  stream.SetBase(kFourGB);
  EXPECT_EQ(stream.Tell(), 104);
  EXPECT_EQ(stream.GetLength(), int64_t{1} << 30);
  EXPECT_EQ(stream.OffsetOf(window->GetData()), 100);
  bytes = stream.GetBytesAt(99, 6, &available);  // outside the window: read again
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, available), std::string("\0MARK\0", 6));

  ASSERT_EQ(stream.WriteText("TAIL"), kStreamOk);
  EXPECT_EQ(stream.GetLength(), (int64_t{1} << 30) + 4);
  // The length behind the base is 1073741824 + 4 = 1073741828, exactly ten characters, so the
  // field has no padding.
  ASSERT_EQ(stream.WriteLengthField(kFourGB + 200, -1), kStreamOk);
  // "TAIL" made the file kSize + 4 bytes long, so kSize - 6 is the last offset where ten bytes
  // fit: six zeros of the hole and the four letters. One byte further is refused.
  EXPECT_EQ(stream.WriteLengthField(kSize - 6, 1), kStreamOk);  // over the hole and TAIL
  EXPECT_EQ(stream.WriteLengthField(kSize - 5, 1), kStreamWriteFailed);
  ASSERT_EQ(stream.Close(), kStreamOk);
  EXPECT_EQ(SizeOnDisk(Path()), kSize + 4);

  CFileStream reader;
  ASSERT_EQ(reader.OpenPath(Path().c_str(), 0), kStreamOk);
  ASSERT_EQ(reader.Seek(kFourGB + 200), kStreamOk);
  ASSERT_EQ(reader.Read(10, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "1073741828");
  ASSERT_EQ(reader.Seek(kSize - 6), kStreamOk);
  // Asks for 100 bytes but only ten are left, so the result also shows that the patch replaced
  // "TAIL" and added nothing behind it.
  ASSERT_EQ(reader.Read(100, &window), kStreamOk);
  EXPECT_EQ(StrBytes(*window), "         1");
}

TEST_F(FileStreamTest, HostileCountsAndOffsets) {
  ASSERT_TRUE(WriteTestFile(Path(), "0123456789"));
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 2), kStreamOk);
  CStr* window = nullptr;
  // The count is cut to what the file still holds before memory is reserved, so the window's
  // capacity stays small.
  ASSERT_EQ(stream.Read(INT32_MAX, &window), kStreamOk);  // the rest, not 2 GB of memory
  EXPECT_EQ(StrBytes(*window), "0123456789");
  EXPECT_LT(window->GetCapacity(), 4096);
  ASSERT_EQ(stream.Seek(3), kStreamOk);
  // A negative count reads nothing and succeeds, as the end of the file does; the position stays
  // where the seek put it.
  ASSERT_EQ(stream.Read(-1, &window), kStreamOk);
  EXPECT_EQ(window->GetLength(), 0);
  EXPECT_EQ(stream.Tell(), 3);
  EXPECT_EQ(stream.Seek(-1), kStreamWriteFailed);
  // Seeking past the end is allowed. The read then finds a negative remainder, which is raised to
  // 0, and gives an empty window.
  EXPECT_EQ(stream.Seek(int64_t{1} << 40), kStreamOk);  // past the end
  EXPECT_EQ(stream.Read(10, &window), kStreamOk);
  EXPECT_EQ(window->GetLength(), 0);
  int32_t available = 7;
  EXPECT_EQ(stream.GetBytesAt(INT64_MAX - 1, INT32_MAX, &available), nullptr);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(stream.Write(-1, "x"), kStreamWriteFailed);
  EXPECT_EQ(stream.Write(1, nullptr), kStreamWriteFailed);
  stream.SetBase(INT64_MAX);
  // Base plus offset would pass INT64_MAX, so the seek is refused before the file is touched.
  EXPECT_EQ(stream.Seek(1), kStreamWriteFailed);
  EXPECT_EQ(stream.GetLength(), 10 - INT64_MAX);
}

TEST_F(FileStreamTest, ABufferThatCannotGrowRefusesTheWrite) {
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 3), kStreamOk);
  ASSERT_EQ(stream.WriteText("kept"), kStreamOk);
  std::string big(4096, 'x');
  {
    // The inner block ends the forced failure before Close. The 4096 bytes are there to make the
    // buffer grow; a write that fit the room it already had would need no new memory.
    ScopedReallocFailure failure;
    EXPECT_EQ(stream.WriteText(big.c_str()), kStreamWriteFailed);
  }
  // Write returns before it counts the bytes when the buffer did not take them, so the length
  // still matches "kept".
  EXPECT_EQ(stream.GetLength(), 4);
  ASSERT_EQ(stream.Close(), kStreamOk);
  EXPECT_EQ(ReadTestFile(Path()), "kept");
}

TEST_F(FileStreamTest, AFullDiskIsReportedNotSwallowed) {
  {
    CFileStream stream;
    // On Linux this device opens normally and fails each write as a full disk does. Mode 1 opens
    // it as an existing file.
    ASSERT_EQ(stream.OpenPath("/dev/full", 1), kStreamOk);
    ASSERT_EQ(stream.WriteText("small"), kStreamOk);  // buffered: nothing failed yet
    EXPECT_EQ(stream.Close(), kStreamWriteFailed);
  }
  {
    CFileStream stream;
    ASSERT_EQ(stream.OpenPath("/dev/full", 1), kStreamOk);
    ASSERT_EQ(stream.WriteText("small"), kStreamOk);
    EXPECT_EQ(stream.Flush(true), kStreamWriteFailed);
    std::string big(204800, 'x');
    EXPECT_EQ(stream.Write(static_cast<int32_t>(big.size()), big.data()), kStreamWriteFailed);
    // 204805 would be all bytes of both writes. What fwrite did not take is subtracted again, but
    // how much it took depends on the C library's buffer, so only an upper bound is checked.
    EXPECT_LT(stream.GetLength(), 204805);
    stream.Close();
  }
}

TEST_F(FileStreamTest, AClosedDescriptorFailsReadsAndWrites) {
  ASSERT_TRUE(WriteTestFile(Path(), "0123456789"));
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 4), kStreamOk);
  CStr* window = nullptr;
  ASSERT_EQ(stream.Read(5, &window), kStreamOk);  // an append stream stands at the end
  EXPECT_EQ(window->GetLength(), 0);
  ASSERT_EQ(stream.Seek(0), kStreamOk);
  // After the seek there are five bytes to ask for, so the read reaches fread, which fails on a
  // stream opened for appending only. Before the seek, nothing was left to read and fread was not
  // called.
  EXPECT_EQ(stream.Read(5, &window), kStreamNothingToRead);  // and cannot read
  ASSERT_EQ(stream.Close(), kStreamOk);

  int descriptor = FsOpenDescriptor(Path().c_str(), kFsOpenReadWrite, 0600, nullptr);
  ASSERT_GE(descriptor, 0);
  FILE* file = FsStreamFromDescriptor(descriptor, "rb+");
  ASSERT_NE(file, nullptr);
  // Closes the descriptor under the FILE, which does not notice, so the stream looks open until
  // the C library next uses it.
  ASSERT_TRUE(FsCloseDescriptor(descriptor));
  // Nothing may open a descriptor from here on: the FILE would write into it.
  EXPECT_EQ(stream.AttachFile(file), kStreamOk);
  EXPECT_TRUE(stream.IsOpen());
  // The file's status can no longer be taken, so the read does not limit the count by size and
  // fails in fread itself.
  EXPECT_EQ(stream.Read(5, &window), kStreamNothingToRead);
  // The mode is still 4 from the earlier open, so the write is accepted and only buffered; the
  // loss shows at Close.
  ASSERT_EQ(stream.WriteText("abc"), kStreamOk);
  EXPECT_EQ(stream.Close(), kStreamWriteFailed);
}

// The stream owns each file it is given: attaching another writes and closes the held one first.
// That is why the first file can be checked while the stream is still in use.
TEST_F(FileStreamTest, AttachFileTakesAnOpenFile) {
  ASSERT_TRUE(WriteTestFile(Path("other"), "attached"));
  CFileStream stream;
  ASSERT_EQ(stream.OpenPath(Path().c_str(), 3), kStreamOk);
  ASSERT_EQ(stream.WriteText("written first"), kStreamOk);
  FILE* file = FsOpenStream(Path("other").c_str(), "rb+");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(stream.AttachFile(file), kStreamOk);  // the old file is written and closed
  EXPECT_EQ(ReadTestFile(Path()), "written first");
  EXPECT_EQ(stream.GetLength(), 8);
  CStr all;
  ASSERT_EQ(stream.ReadAll(all), kStreamOk);
  EXPECT_EQ(StrBytes(all), "attached");
  ASSERT_EQ(stream.WriteText("!"), kStreamOk);  // the mode stays 3: writable
  // Attaching null works as a Close: the buffered "!" goes to the end of the attached file before
  // the stream lets go of it.
  EXPECT_EQ(stream.AttachFile(nullptr), kStreamOk);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(ReadTestFile(Path("other")), "attached!");
}

}  // namespace
