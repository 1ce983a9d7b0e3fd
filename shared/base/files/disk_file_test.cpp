// Tests of CDiskFile: line reading with every line end, reads and writes mixed on one
// stream, the cached status record, offsets past 4 GB, whole contents, extensions,
// renames, moves and copies.
#include "shared/base/files/disk_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/str_bytes.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Exercises CDiskFile against real files in a scratch folder, checking both its return values and
// what ends up on disk. Several tests run one object through a sequence in which each step depends
// on the stream position, held record or path left by the step before, so their lines cannot be
// reordered freely. Sizes are chosen to cross the 65535-byte piece limit and the 32-bit offset
// range. This first test takes one line ended by CR LF, one by a lone CR and one by the end of the
// file.
TEST(DiskFile, ReadLineHandlesEveryLineEnd) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("lines"), "a\r\nb\rc"));
  CDiskFile file(folder.Join("lines").c_str());
  ASSERT_TRUE(file.Open(0));
  CStr line;
  EXPECT_TRUE(file.ReadLine(line));
  EXPECT_EQ(StrBytes(line), "a");
  EXPECT_TRUE(file.ReadLine(line));
  EXPECT_EQ(StrBytes(line), "b");
  EXPECT_FALSE(file.ReadLine(line));  // the end of the file, with what came before it
  EXPECT_EQ(StrBytes(line), "c");
  EXPECT_FALSE(file.ReadLine(line));
  EXPECT_EQ(StrBytes(line), "");
  CDiskFile closed;
  EXPECT_FALSE(closed.ReadLine(line));
}

// Follows one stream through alternating reads and writes, so the direction switches and flushes
// inside the class are all exercised on the same position.
TEST(DiskFile, WritesAndReadsOnOneStream) {
  ScopedTestFolder folder;
  CDiskFile file;
  EXPECT_FALSE(file.Open(2));  // no path
  EXPECT_TRUE(file.Write(0, nullptr, false));
  EXPECT_FALSE(file.Write(3, "abc", false));
  ASSERT_TRUE(file.OpenPath(folder.Join("data").c_str(), 2));
  ASSERT_TRUE(file.WriteText("hello world", false));
  // The stream is already open, so the mode code plays no part here.
  std::unique_ptr<CStr> all = file.ReadAll(0);  // flushes and starts from the top
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(StrBytes(*all), "hello world");
  CStr replacement("W");
  EXPECT_FALSE(file.WriteStrAt(0, replacement, false));  // offset 0 is refused
  // Offset 6 is the w of "hello world", which becomes "hello World".
  EXPECT_TRUE(file.WriteStrAt(6, replacement, true));
  std::unique_ptr<CStr> part = file.ReadAt(4, 4);
  ASSERT_NE(part, nullptr);
  // Bytes 4 to 7 are o, space, W and o, so the replacement is visible before the file is closed.
  EXPECT_EQ(StrBytes(*part), "o Wo");
  // A read right after a write sees what was written.
  ASSERT_EQ(file.Seek(0, SEEK_END), 0);
  ASSERT_TRUE(file.WriteText("!", false));
  // With the "!" added the file has 12 bytes; two back from the end is offset 10, the final d.
  // Asking for 10 bytes there returns only two.
  ASSERT_EQ(file.Seek(-2, SEEK_END), 0);
  std::unique_ptr<CStr> tail = file.ReadBytes(10);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(StrBytes(*tail), "d!");
  CStr appended("x:");
  EXPECT_EQ(file.Seek(0, SEEK_SET), 0);
  EXPECT_EQ(file.ReadInto(5, appended), 5);
  // ReadInto appends, so the "x:" already in the string stays in front.
  EXPECT_EQ(StrBytes(appended), "x:hello");
  EXPECT_EQ(file.ReadAt(-1, 3), nullptr);
  std::unique_ptr<CStr> none = file.ReadBytes(-3);
  // A negative count gives an empty string, not null; null is kept for a missing file or a failed
  // read.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetLength(), 0);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadTestFile(folder.Join("data")), "hello World!");
  EXPECT_EQ(file.ReadBytes(1), nullptr);
  EXPECT_EQ(file.Seek(5, SEEK_SET), 0);  // no file: 0
}

TEST(DiskFile, LargeContentsInPieces) {
  ScopedTestFolder folder;
  std::string content(300000, 0);
  // The pattern repeats every 251 bytes, and 65535 is not a multiple of that, so a lost or doubled
  // piece would shift the bytes and fail the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  CDiskFile file(folder.Join("big").c_str());
  ASSERT_TRUE(file.Open(3));
  ASSERT_TRUE(file.Write(static_cast<int32_t>(content.size()), content.data(), true));
  // Closing makes ReadAll open the file again itself, by its own mode code.
  file.Close();
  std::unique_ptr<CStr> all = file.ReadAll(0);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(StrBytes(*all), content);
  EXPECT_EQ(CDiskFile(folder.Join("missing").c_str()).ReadAll(0), nullptr);
}

TEST(DiskFile, SizeComesFromAHeldStatusRecord) {
  ScopedTestFolder folder;
  std::string path = folder.Join("f");
  ASSERT_TRUE(WriteTestFile(path, "1234"));
  CDiskFile file(path.c_str());
  // This call takes the record that the next size checks depend on.
  ASSERT_NE(file.GetStat(false), nullptr);
  EXPECT_EQ(file.GetSize(), 4);
  ASSERT_TRUE(WriteTestFile(path, "123456789"));
  EXPECT_EQ(file.GetSize(), 4);  // the record taken before the write
  // The refresh replaces the held record, so the following GetSize reports 9 as well.
  EXPECT_EQ(file.GetStat(true)->size, 9);
  EXPECT_EQ(file.GetSize(), 9);
  ASSERT_TRUE(WriteTestFile(path, "12"));
  file.Release();
  EXPECT_EQ(file.GetSize(), 2);
  // The GetSize just above took a new record; it has to go so that the last check reaches the open
  // stream's size.
  file.Release();
  ASSERT_TRUE(file.Open(1));
  EXPECT_EQ(file.GetSize(), 2);  // no record: the open file's size
}

TEST(DiskFile, OffsetsAndLengthsPastFourGigabytes) {
  ScopedTestFolder folder;
  CDiskFile file(folder.Join("sparse").c_str());
  ASSERT_TRUE(file.Open(2));
  // The offset is 4294967306; cut to 32 bits it would be 10, so a narrowed offset anywhere on the
  // way would show.
  const int64_t far = (int64_t{4} << 30) + 10;
  ASSERT_EQ(file.Seek(far, SEEK_SET), 0);
  ASSERT_TRUE(file.WriteText("end", true));
  // No record was ever taken here, so the size comes from the open stream: the offset plus the
  // three bytes of "end".
  EXPECT_EQ(file.GetSize(), far + 3);
  std::unique_ptr<CStr> read = file.ReadAt(far + 1, 5);
  ASSERT_NE(read, nullptr);
  // Only two bytes remain from far + 1, so a request for five returns "nd".
  EXPECT_EQ(StrBytes(*read), "nd");
  // The new length keeps the e at offset far and drops the rest.
  ASSERT_TRUE(file.Truncate(far + 1));
  file.Close();
  EXPECT_EQ(fs::file_size(folder.Join("sparse")), static_cast<uintmax_t>(far + 1));
}

TEST(DiskFile, WriteZerosAndTimes) {
  ScopedTestFolder folder;
  CDiskFile file(folder.Join("zeros").c_str());
  // Without an open file, writing no zeros succeeds and writing one fails.
  EXPECT_TRUE(file.WriteZeros(0));
  EXPECT_FALSE(file.WriteZeros(1));
  ASSERT_TRUE(file.Open(2));
  // 70000 bytes take two pieces, 65535 and 4465.
  ASSERT_TRUE(file.WriteZeros(70000));
  EXPECT_EQ(fs::file_size(folder.Join("zeros")), 70000u);
  std::unique_ptr<CStr> start = file.ReadBytes(3);  // back at the start
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(StrBytes(*start), std::string(3, '\0'));
  EXPECT_EQ(file.CheckAccessible(), -4);  // open
  // SetTime closes the stream, which is why the accessibility check below now gets a real answer
  // instead of -4.
  EXPECT_EQ(file.SetTime(1234567890), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetModifiedTime(false, nullptr), 1234567890);
  EXPECT_EQ(file.CheckAccessible(), 0);
  EXPECT_EQ(CDiskFile(folder.Join("missing").c_str()).CheckAccessible(), -2);
}

// Expected values separate null, for no extension, from "", for a name that ends in a dot. Both
// kinds of separator are covered.
TEST(DiskFile, ExtensionsBelongToTheFileName) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {{"/a/b.txt", "txt"}, {"/a.d/file", nullptr}, {"a.d\\file", nullptr},
               {"name.", ""},       {"x.tar.gz", "gz"},     {"plain", nullptr}};
  for (const Case& c : cases) {
    CDiskFile file(c.path);
    const char* extension = file.GetExtension();
    if (c.extension == nullptr) {
      EXPECT_EQ(extension, nullptr) << c.path;
    } else {
      ASSERT_NE(extension, nullptr) << c.path;
      EXPECT_STREQ(extension, c.extension);
    }
  }
  CDiskFile file("a.one");
  EXPECT_STREQ(file.GetExtension(), "one");
  // The first lookup left a pointer into the old path, so SetPath has to drop it before the next
  // lookup.
  file.SetPath("b.two");  // the cached extension follows the path
  EXPECT_STREQ(file.GetExtension(), "two");
}

TEST(DiskFile, RenameMoveCopyAndDelete) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("a"), "A"));
  ASSERT_TRUE(WriteTestFile(folder.Join("taken"), "T"));
  CDiskFile file(folder.Join("a").c_str());
  // Rename does not replace an existing target, and the object goes on naming the file it had.
  EXPECT_FALSE(file.Rename(folder.Join("taken").c_str()));
  EXPECT_STREQ(file.GetPath(), folder.Join("a").c_str());
  EXPECT_TRUE(file.Rename(folder.Join("b").c_str()));
  EXPECT_STREQ(file.GetPath(), folder.Join("b").c_str());
  EXPECT_TRUE(file.MoveTo(folder.Join("taken").c_str()));  // replaces
  EXPECT_EQ(ReadTestFile(folder.Join("taken")), "A");
  // The copies folder does not exist yet; createFolder makes it with mode 0700.
  EXPECT_TRUE(file.CopyTo(folder.Join("copies/c").c_str(), true, false, true, 0700));
  EXPECT_EQ(ReadTestFile(folder.Join("copies/c")), "A");
  EXPECT_TRUE(file.MoveToPath(folder.Join("moved/m").c_str(), true, false, false));
  EXPECT_STREQ(file.GetPath(), folder.Join("taken").c_str());  // keeps its old path
  // MoveToPath took the file away from the path that the object still holds.
  EXPECT_FALSE(file.Exists());
  EXPECT_TRUE(CDiskFile(folder.Join("moved/m").c_str()).Exists());
  CDiskFile moved(folder.Join("moved/m").c_str());
  EXPECT_TRUE(moved.SetReadOnly(true));
  EXPECT_TRUE(moved.IsReadOnly());
  // The file is still read-only here, and deleting it succeeds all the same.
  EXPECT_TRUE(moved.Delete(true));
  EXPECT_FALSE(fs::exists(folder.Join("moved/m")));
}

}  // namespace
