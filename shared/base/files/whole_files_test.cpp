// Tests of whole-file reading and writing: the version line both ways (content that
// looks like a header is kept), atomic replacement, refusals, files too long for one
// buffer, line reading, touching, times, lengths and checksums.
#include "shared/base/files/whole_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shared/base/checksum/crc.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks the file functions against real files, with a fresh ScopedTestFolder in each test, so the
// tests share no state and can run in any order. Input is mostly laid down with WriteTestFile and
// results are looked at with ReadTestFile, which keeps a fault in the reader from hiding a
// matching fault in the writer. Where the version matters, reads go through one helper that
// gathers content, length and version into a single value and frees the buffer. Refused calls are
// judged by their return value and, for some, by what is left on disk.
struct ReadResult {
  std::string content;
  int32_t length = -1;
  int32_t major = -1;
  int32_t minor = -1;
};

// The buffer belongs to the caller and is released with std::free, not delete. Content is copied
// by length, so zero bytes inside it survive. The -1 starting values match no expected result, so
// a number the reader failed to set shows up.
ReadResult ReadWithVersion(const std::string& path) {
  ReadResult result;
  char* buffer = nullptr;
  result.length = ReadFileData(path.c_str(), &buffer, &result.major, &result.minor, "rb");
  if (buffer != nullptr) result.content.assign(buffer, static_cast<size_t>(result.length));
  std::free(buffer);
  return result;
}

TEST(WholeFiles, VersionLineRoundTrips) {
  ScopedTestFolder folder;
  struct Case {
    std::string data;
    int32_t major;
    int32_t minor;
    std::string onDisk;
  } cases[] = {
      {"plain", 1, 0, "plain"},
      {"body", 2, 3, "Ver2.3\nbody"},
      // Content that begins with digits or blank lines after the header stays whole.
      {"42\n", 2, 3, "Ver2.3\n42\n"},
      {"\n\nafter blank lines", 10, 12, "Ver10.12\n\n\nafter blank lines"},
      {"\r\nx", 3, 0, "Ver3.0\n\r\nx"},
  };
  for (const Case& c : cases) {
    // The same path serves every case, so from the second pass on the write replaces the preceding
    // file. Left-over bytes would show when a shorter text follows a longer one.
    std::string path = folder.Join("versioned");
    // The result counts the caller's bytes without the version line: "body" with version 2.3 puts
    // 11 bytes on disk but returns 4. Version 1.0 writes no line at all.
    ASSERT_EQ(WriteFileData(path.c_str(), static_cast<int32_t>(c.data.size()), c.data.data(),
                            "wb", c.major, c.minor),
              static_cast<int32_t>(c.data.size()));
    EXPECT_EQ(ReadTestFile(path), c.onDisk);
    ReadResult read = ReadWithVersion(path);
    EXPECT_EQ(read.content, c.data);
    EXPECT_EQ(read.length, static_cast<int32_t>(c.data.size()));
    EXPECT_EQ(read.major, c.major);
    EXPECT_EQ(read.minor, c.minor);
  }
}

TEST(WholeFiles, ContentThatOnlyLooksLikeAVersionLineIsContent) {
  ScopedTestFolder folder;
  // These texts break the header form in different places: no digits after "Ver", no dot, a stray
  // character after the minor number, no major number. The ten-digit major is refused although
  // 1234567890 fits in int32_t.
  for (const std::string text : {"Version=3\nrest", "Ver", "Ver2\n5 apples", "Ver2.3x\n",
                                 "Ver.3\n", "Ver1234567890.1\n", "no header at all"}) {
    ASSERT_TRUE(WriteTestFile(folder.Join("f"), text));
    ReadResult read = ReadWithVersion(folder.Join("f"));
    EXPECT_EQ(read.content, text);
    // Version 1.0 is the answer for a file without a header, matching the writer, which adds none
    // for 1.0.
    EXPECT_EQ(read.major, 1) << text;
    EXPECT_EQ(read.minor, 0) << text;
  }
  // CR LF and a file that is only a header.
  ASSERT_TRUE(WriteTestFile(folder.Join("f"), "Ver4.5\r\nbody"));
  EXPECT_EQ(ReadWithVersion(folder.Join("f")).content, "body");
  // The end of the file ends the header just as a line break does.
  ASSERT_TRUE(WriteTestFile(folder.Join("f"), "Ver4.5"));
  ReadResult onlyHeader = ReadWithVersion(folder.Join("f"));
  EXPECT_EQ(onlyHeader.content, "");
  EXPECT_EQ(onlyHeader.major, 4);
}

TEST(WholeFiles, ReadingWithoutVersionKeepsTheHeaderInTheContent) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("f"), "Ver2.3\nbody"));
  char* buffer = nullptr;
  // With both version pointers null the header is not looked for, so its 7 bytes count: 7 + 4 =
  // 11. A null mode is accepted too.
  EXPECT_EQ(ReadFileData(folder.Join("f").c_str(), &buffer, nullptr, nullptr, nullptr), 11);
  // Comparing as a C string relies on the reader putting a zero byte after the content.
  EXPECT_STREQ(buffer, "Ver2.3\nbody");
  std::free(buffer);
  // Without a buffer the answer is the content length.
  int32_t major = 0;
  // One version pointer is enough to have the header taken off, leaving 11 - 7 = 4.
  EXPECT_EQ(ReadFileData(folder.Join("f").c_str(), nullptr, &major, nullptr, "rb"), 4);
  EXPECT_EQ(major, 2);
  // Unreadable, empty paths and folders give nothing.
  buffer = reinterpret_cast<char*>(1);
  EXPECT_EQ(ReadFileData(folder.Join("missing").c_str(), &buffer, nullptr, nullptr, "rb"), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(ReadFileData("", &buffer, nullptr, nullptr, "rb"), 0);
  EXPECT_EQ(ReadFileData(folder.Path().c_str(), &buffer, nullptr, nullptr, "rb"), 0);
  EXPECT_EQ(buffer, nullptr);
}

TEST(WholeFiles, AFileTooLongForOneBufferIsRefusedNotCut) {
  ScopedTestFolder folder;
  std::filesystem::path big = folder.Join("big");
  { std::ofstream create(big); }
  // 3221225472 bytes exceed the int32_t maximum of 2147483647. The uintmax_t operand matters,
  // because the shift would overflow a plain int.
  std::filesystem::resize_file(big, uintmax_t{3} << 30);  // sparse, 3 GB
  char* buffer = reinterpret_cast<char*>(1);
  EXPECT_EQ(ReadFileData(big.c_str(), &buffer, nullptr, nullptr, "rb"), 0);
  EXPECT_EQ(buffer, nullptr);
  // A failed read still gives an object, with length 0, so callers need no null check for this
  // case.
  std::unique_ptr<CStr> text = ReadFileToStr(big.c_str(), nullptr, nullptr, "rb");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetLength(), 0);
}

TEST(WholeFiles, WritesReplaceTheFileInOneStep) {
  ScopedTestFolder folder;
  std::string path = folder.Join("settings.cfg");
  ASSERT_TRUE(WriteTestFile(path, "old content"));
  // 0640 differs from the 0644 a new file gets under the common umask 022, so finding it
  // afterwards shows that the mode was carried over.
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  // A reader that opened the old file keeps reading the old file: it was not rewritten
  // in place.
  std::ifstream reader(path, std::ios::binary);
  // The reader must be opened before this write and drained after it. Its handle then still refers
  // to the replaced file, whereas a rewrite in place would let it see "new".
  ASSERT_EQ(WriteFileData(path.c_str(), 3, "new", "wb", 1, 0), 3);
  std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "old content");
  EXPECT_EQ(ReadTestFile(path), "new");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);  // no temporary file left behind
}

TEST(WholeFiles, WriteRefusalsAndModes) {
  ScopedTestFolder folder;
  std::string path = folder.Join("f");
  EXPECT_EQ(WriteFileData("", 1, "x", "wb", 1, 0), 0);
  EXPECT_EQ(WriteFileData(path.c_str(), 1, nullptr, "wb", 1, 0), 0);
  EXPECT_EQ(WriteFileData(path.c_str(), 0, "x", "wb", 1, 0), 0);
  EXPECT_EQ(WriteFileData(folder.Join("no/such/folder").c_str(), 1, "x", "wb", 1, 0), 0);
  // A read-only file is not overwritten (as on Windows), a folder never.
  ASSERT_TRUE(WriteTestFile(path, "keep"));
  // Renaming over a file needs write permission on the folder, not on the file, so the system
  // alone would not stop the replacement. The writer has to check the mode itself.
  std::filesystem::permissions(path, std::filesystem::perms(0444));
  EXPECT_EQ(WriteFileData(path.c_str(), 3, "new", "wb", 1, 0), 0);
  EXPECT_EQ(ReadTestFile(path), "keep");
  EXPECT_EQ(WriteFileData(folder.Path().c_str(), 3, "new", "wb", 1, 0), 0);
  // The one entry is "f": the refused writes left no temporary file. The count has to come before
  // the log is created.
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
  // Appending writes in place.
  std::string log = folder.Join("log");
  ASSERT_EQ(WriteFileData(log.c_str(), 2, "a\n", "ab", 1, 0), 2);
  ASSERT_EQ(WriteFileData(log.c_str(), 2, "b\n", "ab", 1, 0), 2);
  EXPECT_EQ(ReadTestFile(log), "a\nb\n");
}

TEST(WholeFiles, WritingThroughALinkReplacesWhatItPointsTo) {
  ScopedTestFolder folder;
  std::filesystem::create_directory(folder.Join("real"));
  ASSERT_TRUE(WriteTestFile(folder.Join("real/target"), "old"));
  // A rename onto the link's own path would replace the link and leave the target old, so the link
  // has to be followed first.
  std::filesystem::create_symlink(folder.Join("real/target"), folder.Join("link"));
  ASSERT_EQ(WriteFileData(folder.Join("link").c_str(), 3, "new", "wb", 1, 0), 3);
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Join("link")));
  EXPECT_EQ(ReadTestFile(folder.Join("real/target")), "new");
}

TEST(WholeFiles, ReadFileToStrAndChecksums) {
  ScopedTestFolder folder;
  // The explicit length is needed, since building from the literal alone would stop at the zero
  // byte after "abc".
  std::string data("abc\0def", 7);
  ASSERT_TRUE(WriteTestFile(folder.Join("f"), data));
  std::unique_ptr<CStr> text = ReadFileToStr(folder.Join("f").c_str(), nullptr, nullptr, "rb");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->GetData(), static_cast<size_t>(text->GetLength())), data);
  EXPECT_EQ(FileCrc32(folder.Join("f").c_str()), Crc32(7, data.data()));
  EXPECT_EQ(FileCrc16(folder.Join("f").c_str()), Crc16(7, data.data()));
  // "123456789": CRC-32 without the initial and final inversions.
  ASSERT_TRUE(WriteTestFile(folder.Join("check"), "123456789"));
  // The common CRC-32 of this text, with both inversions, is 0xCBF43926, so swapping in a standard
  // library routine would fail here.
  EXPECT_EQ(FileCrc32(folder.Join("check").c_str()), 0x2DFD2D88u);
  EXPECT_EQ(FileCrc16(folder.Join("check").c_str()) & 0xFFFF, 0x31C3u);  // CRC-16/XMODEM
  std::unique_ptr<CStr> missing = ReadFileToStr(folder.Join("none").c_str(), nullptr, nullptr,
                                                "rb");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->GetLength(), 0);
  // This CRC form also gives 0 for no bytes, so the value cannot tell a missing file from an empty
  // one.
  EXPECT_EQ(FileCrc32(folder.Join("none").c_str()), 0u);
}

TEST(WholeFiles, ReadLineNoNewlineKeepsTheLastCharacterOfAnUnendedLine) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("lines"), "first\r\nsecond\n\nlast"));
  FILE* stream = fopen(folder.Join("lines").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char line[64];
  EXPECT_STREQ(ReadLineNoNewline(line, sizeof line, stream), "first");
  EXPECT_STREQ(ReadLineNoNewline(line, sizeof line, stream), "second");
  // An empty line gives an empty string, while null is kept for the end of the file, so a loop
  // must test the pointer and not the text.
  EXPECT_STREQ(ReadLineNoNewline(line, sizeof line, stream), "");
  // Cutting the last character without checking that it is a line break would give "las".
  EXPECT_STREQ(ReadLineNoNewline(line, sizeof line, stream), "last");
  EXPECT_EQ(ReadLineNoNewline(line, sizeof line, stream), nullptr);
  fclose(stream);
  EXPECT_EQ(ReadLineNoNewline(line, sizeof line, nullptr), nullptr);
}

TEST(WholeFiles, TouchTimesAndLength) {
  ScopedTestFolder folder;
  std::string path = folder.Join("f");
  ASSERT_TRUE(WriteTestFile(path, "content"));
  // A moment in 2001, far enough back that the later touch must give a greater time.
  ASSERT_EQ(SetFileTimes(path.c_str(), 1000000000), 0);
  FileStatus status;
  ASSERT_EQ(FsStat(path.c_str(), &status), FsError::kNone);
  EXPECT_EQ(status.modifiedTime, 1000000000);
  EXPECT_EQ(status.accessTime, 1000000000);
  EXPECT_TRUE(TouchFile(path.c_str()));
  ASSERT_EQ(FsStat(path.c_str(), &status), FsError::kNone);
  EXPECT_GT(status.modifiedTime, 1000000000);
  EXPECT_EQ(ReadTestFile(path), "content");
  ASSERT_TRUE(WriteTestFile(folder.Join("empty"), ""));
  // An empty file is reported as not touched, so false does not always mean the file is missing.
  EXPECT_FALSE(TouchFile(folder.Join("empty").c_str()));
  // Success is 0 and failure -1 here, unlike TouchFile, which returns a bool.
  EXPECT_EQ(SetFileTimes(folder.Join("missing").c_str(), 5), -1);

  FILE* stream = fopen(path.c_str(), "rb+");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(fseek(stream, 3, SEEK_SET), 0);
  EXPECT_TRUE(SetOpenFileLength(stream, -1));  // cut at the current position
  // The length must pass through 64 bits: 6 GB cut to 32 bits would be 2 GB.
  EXPECT_TRUE(SetOpenFileLength(stream, int64_t{6} << 30));  // grow sparse past 4 GB
  fclose(stream);
  EXPECT_EQ(std::filesystem::file_size(path), uintmax_t{6} << 30);
  std::ifstream head(path, std::ios::binary);
  char first[4] = {};
  head.read(first, sizeof first);
  // The fourth byte tells the two steps apart: the cut at 3 dropped "tent" and growing filled the
  // gap with zeros. Without the cut it would still be "t".
  EXPECT_EQ(std::string(first, sizeof first), std::string("con\0", 4));
  EXPECT_FALSE(SetOpenFileLength(nullptr, 0));
}

}  // namespace
