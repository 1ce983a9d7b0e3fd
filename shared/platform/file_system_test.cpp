// Tests of the file-system funnel: separator handling and path limits, error mapping,
// sorted listings that report links as links, no-replace renames, 64-bit sizes and times.
#include "shared/platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs the funnel against a real file system and checks the error code or status record that comes
// back. Apart from the path-text and name-order tests, each test works in a ScopedTestFolder of
// its own, so none relies on files another left behind. Where a check needs a second opinion,
// std::filesystem makes the links, sets the time or looks at the result without going through the
// funnel. ASSERT stops a test whose later steps need that result, while EXPECT lets it go on.
TEST(FileSystemFunnel, NativePathTurnsBackslashesAndRefusesBadPaths) {
  char buffer[kFsPathMax];
  EXPECT_EQ(FsNativePath("a\\b/c\\", buffer), FsError::kNone);
  EXPECT_STREQ(buffer, "a/b/c/");
  EXPECT_EQ(FsNativePath("", buffer), FsError::kInvalid);
  EXPECT_EQ(FsNativePath(nullptr, buffer), FsError::kInvalid);
  // kFsPathMax counts the terminator, so 4095 characters are the longest path that fits; 4096
  // would need 4097 bytes.
  std::string longest(kFsPathMax - 1, 'x');
  EXPECT_EQ(FsNativePath(longest.c_str(), buffer), FsError::kNone);
  std::string tooLong(kFsPathMax, 'x');
  EXPECT_EQ(FsNativePath(tooLong.c_str(), buffer), FsError::kNameTooLong);
  // The call before the refused one left 4095 characters here, so an empty buffer shows that a
  // refusal does not leave the old path to be used by mistake.
  EXPECT_STREQ(buffer, "");
}

TEST(FileSystemFunnel, EveryCallSeesBackslashesAsSeparators) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::string mixed = folder.Path() + "sub\\inner";
  // "sub" has to exist first, because mixed names a folder inside it.
  ASSERT_EQ(FsMakeDirectory((folder.Path() + "sub").c_str(), 0700), FsError::kNone);
  ASSERT_EQ(FsMakeDirectory(mixed.c_str(), 0700), FsError::kNone);
  // On Linux a backslash is an ordinary byte in a name. Without the translation there would be one
  // folder called "sub\inner" next to "sub", and this lookup with '/' would fail.
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + "sub/inner"));
  FILE* stream = FsOpenStream((mixed + "\\file.txt").c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  fputs("x", stream);
  // The byte may sit in the stream's buffer until the close, so the size of 1 checked below
  // depends on closing first.
  fclose(stream);
  FileStatus status;
  EXPECT_EQ(FsStat((mixed + "\\file.txt").c_str(), &status), FsError::kNone);
  EXPECT_TRUE(IsRegularMode(status.mode));
  EXPECT_EQ(status.size, 1);
  EXPECT_EQ(FsRemoveFile((mixed + "\\file.txt").c_str()), FsError::kNone);
  EXPECT_EQ(FsRemoveDirectory(mixed.c_str()), FsError::kNone);
}

TEST(FileSystemFunnel, ErrorsAreMapped) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("file"), "data"));
  FileStatus status;
  EXPECT_EQ(FsStat(folder.Join("missing").c_str(), &status), FsError::kNotFound);
  // "file" exists but is no folder, so a path through it gives ENOTDIR, not the ENOENT of a
  // missing name.
  EXPECT_EQ(FsStat(folder.Join("file/below").c_str(), &status), FsError::kNotDirectory);
  EXPECT_EQ(FsMakeDirectory(folder.Join("file").c_str(), 0700), FsError::kExists);
  EXPECT_EQ(FsRemoveFile(folder.Path().c_str()), FsError::kIsDirectory);
  ASSERT_EQ(FsMakeDirectory(folder.Join("full").c_str(), 0700), FsError::kNone);
  ASSERT_TRUE(WriteTestFile(folder.Join("full/x"), ""));
  EXPECT_EQ(FsRemoveDirectory(folder.Join("full").c_str()), FsError::kNotEmpty);
  // One name of 300 bytes exceeds the usual 255-byte limit for a single name while the whole path
  // can stay well under kFsPathMax, so this refusal comes from the kernel and tests the errno
  // mapping, not the funnel's own length check.
  std::string longName = folder.Path() + std::string(300, 'n');
  EXPECT_EQ(FsStat(longName.c_str(), &status), FsError::kNameTooLong);
}

TEST(FileSystemFunnel, ListingIsSortedLikeNtfsAndReportsLinksAsLinks) {
  ScopedTestFolder folder;
  // The names separate this order from its neighbours: plain byte order would put "Zeta" before
  // "ab", lower-casing would put "a_b" before "ab", and numeric order would put "9" before "10".
  for (const char* name : {"b", "A", "a_b", "ab", "Zeta", "-dash", "10", "9"}) {
    ASSERT_TRUE(WriteTestFile(folder.Join(name), name));
  }
  ASSERT_EQ(FsMakeDirectory(folder.Join("Dir").c_str(), 0700), FsError::kNone);
  std::filesystem::create_directory_symlink(folder.Join("Dir"), folder.Join("link"));
  std::vector<FsDirectoryEntry> entries;
  ASSERT_EQ(FsReadDirectory(folder.Path().c_str(), &entries), FsError::kNone);
  std::vector<std::string> names;
  for (const FsDirectoryEntry& entry : entries) names.push_back(entry.name);
  // Upper-cased byte order: '-' < digits < letters < '_' ("AB" before "A_B").
  std::vector<std::string> expected = {".", "..", "-dash", "10", "9", "A", "ab", "a_b",
                                       "b", "Dir", "link", "Zeta"};
  EXPECT_EQ(names, expected);
  auto find = [&](const std::string& name) {
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const FsDirectoryEntry& e) { return e.name == name; });
  };
  EXPECT_TRUE(find("Dir").isDirectory);
  EXPECT_FALSE(find("link").isDirectory);
  EXPECT_TRUE(find("link").isSymlink);
  EXPECT_FALSE(find("ab").isDirectory);
  // entries still holds the listing from above, so finding it empty afterwards proves that a
  // failed read clears it.
  EXPECT_EQ(FsReadDirectory(folder.Join("missing").c_str(), &entries), FsError::kNotFound);
  EXPECT_TRUE(entries.empty());
}

// A scan hands out the same entries a few at a time, with their kinds, and ends once.
TEST(FileSystemFunnel, AScanReadsTheFolderPieceByPiece) {
  ScopedTestFolder folder;
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) {
    expected.push_back("file" + std::to_string(i));
    ASSERT_TRUE(WriteTestFile(folder.Join(expected.back()), "x"));
  }
  ASSERT_EQ(FsMakeDirectory(folder.Join("Dir").c_str(), 0700), FsError::kNone);
  std::filesystem::create_directory_symlink(folder.Join("Dir"), folder.Join("link"));
  expected.insert(expected.end(), {"Dir", "link"});
  FsDirectoryScan scan;
  ASSERT_EQ(scan.Open(folder.Path().c_str()), FsError::kNone);
  std::vector<FsDirectoryEntry> entries;
  // Starts at 1 to count the final call, which answers false and so never enters the loop. Nine
  // entries at two a call take at least five calls.
  int reads = 1;
  while (scan.Read(2, &entries)) {
    ++reads;
    // Read appends, so the total goes 2, 4, 6, 8 while it answers true. The ninth entry arrives
    // with the call that answers false, which is why entries must be used after that answer too.
    EXPECT_EQ(entries.size() % 2, 0u);
  }
  EXPECT_EQ(scan.GetError(), FsError::kNone);
  EXPECT_GE(reads, 5);
  EXPECT_FALSE(scan.Read(2, &entries));  // ended once, stays ended
  std::vector<std::string> names;
  for (const FsDirectoryEntry& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.isDirectory, entry.name == "Dir") << entry.name;
    EXPECT_EQ(entry.isSymlink, entry.name == "link") << entry.name;
  }
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  FsDirectoryScan missing;
  EXPECT_EQ(missing.Open(folder.Join("missing").c_str()), FsError::kNotFound);
  EXPECT_FALSE(missing.Read(2, &entries));
}

TEST(FileSystemFunnel, NtfsOrderIsTotal) {
  // Folded, 'C' sorts before 'D'. Unfolded, 'a' (0x61) would come after 'A' (0x41) and turn the
  // sign round.
  EXPECT_LT(FsCompareNamesNtfs("abc", "ABD"), 0);
  EXPECT_LT(FsCompareNamesNtfs("AB", "ab"), 0);  // equal folded: exact bytes decide
  EXPECT_EQ(FsCompareNamesNtfs("same", "same"), 0);
  EXPECT_LT(FsCompareNamesNtfs("a", "ab"), 0);
  // Where char is signed, 0xE9 is -23 and would sort before every ASCII letter; the comparison has
  // to take bytes as unsigned, 233 against 90 for the folded 'Z'.
  EXPECT_GT(FsCompareNamesNtfs("\xE9", "z"), 0);  // bytes from 0x80 up after ASCII
}

TEST(FileSystemFunnel, SmallFilesAreReadWholeWithinTheirLimit) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("record");
  ASSERT_TRUE(WriteTestFile(path, std::string(3000, 'r')));
  std::filesystem::create_symlink(path, folder.Join("link"));
  std::string text;
  // The limit is inclusive: exactly 3000 bytes pass with a maximum of 3000.
  EXPECT_TRUE(FsReadSmallFile(path.c_str(), 3000, &text));
  EXPECT_EQ(text, std::string(3000, 'r'));
  // One byte over the limit, a link or a missing file is refused.
  EXPECT_FALSE(FsReadSmallFile(path.c_str(), 2999, &text));
  EXPECT_FALSE(FsReadSmallFile(folder.Join("link").c_str(), 3000, &text));
  EXPECT_FALSE(FsReadSmallFile(folder.Join("missing").c_str(), 3000, &text));
  // Earlier calls filled text, so this shows that a file that cannot be opened leaves no old bytes
  // in it.
  EXPECT_TRUE(text.empty());
}

TEST(FileSystemFunnel, NoReplaceRenameKeepsTheTarget) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("from"), "new"));
  ASSERT_TRUE(WriteTestFile(folder.Join("to"), "old"));
  EXPECT_EQ(FsRename(folder.Join("from").c_str(), folder.Join("to").c_str(),
                     FsRenameMode::kNoReplace),
            FsError::kExists);
  // The error code alone would not show that the target was left untouched. The refused rename
  // must also leave "from" in place, since the next call moves it.
  EXPECT_EQ(ReadTestFile(folder.Join("to")), "old");
  EXPECT_EQ(FsRename(folder.Join("from").c_str(), folder.Join("to").c_str(),
                     FsRenameMode::kReplace),
            FsError::kNone);
  EXPECT_EQ(ReadTestFile(folder.Join("to")), "new");
}

TEST(FileSystemFunnel, SizesAndOffsetsBeyondFourGigabytes) {
  ScopedTestFolder folder;
  // 5368709127 bytes. Cut to 32 bits it would read 1073741831, so a narrow size or offset anywhere
  // on the way shows up. The int64_t is needed because 5 << 30 does not fit a 32-bit int.
  const int64_t size = (int64_t{5} << 30) + 7;  // sparse: no data is written
  FILE* stream = FsOpenStream(folder.Join("big").c_str(), "wb+");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(FsStreamTruncate(stream, size));
  ASSERT_TRUE(FsStreamSeek(stream, size - 1, SEEK_SET));
  EXPECT_EQ(FsStreamTell(stream), size - 1);
  FileStatus status;
  ASSERT_EQ(FsStreamStatus(stream, &status), FsError::kNone);
  EXPECT_EQ(status.size, size);
  fclose(stream);
  // Asks again by path, so both the open-stream status and the path status are checked for 64-bit
  // sizes.
  ASSERT_EQ(FsStat(folder.Join("big").c_str(), &status), FsError::kNone);
  EXPECT_EQ(status.size, size);
}

TEST(FileSystemFunnel, TimesArePast2038) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("f"), "x"));
  const int64_t future = 4102444800;  // 2100-01-01
  // The two times differ by a second so that swapping them would be noticed. Both lie above
  // 2147483647, the last second a signed 32-bit time can hold.
  ASSERT_EQ(FsSetTimes(folder.Join("f").c_str(), future, future + 1), FsError::kNone);
  FileStatus status;
  ASSERT_EQ(FsStat(folder.Join("f").c_str(), &status), FsError::kNone);
  EXPECT_EQ(status.accessTime, future);
  EXPECT_EQ(status.modifiedTime, future + 1);
  // FsSetTimes takes whole seconds, so the fraction left from writing the file must be gone.
  EXPECT_EQ(status.modifiedNanoseconds, 0);
}

TEST(FileSystemFunnel, ModifiedTimeKeepsItsNanoseconds) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("f");
  ASSERT_TRUE(WriteTestFile(path, "x"));
  // Replaces the fraction of the file's own time: 10.7 s + 0.123456789 s - 0.7 s gives
  // 10.123456789 s. The remainder carries the sign of the count, so this also lands on a whole
  // second plus the fraction when the clock's count is negative.
  const auto stamp = std::filesystem::last_write_time(path) + std::chrono::nanoseconds(123456789) -
                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::filesystem::last_write_time(path).time_since_epoch() %
                         std::chrono::seconds(1));
  std::filesystem::last_write_time(path, stamp);
  FileStatus status;
  ASSERT_EQ(FsStat(path.c_str(), &status), FsError::kNone);
  EXPECT_EQ(status.modifiedNanoseconds, 123456789);
}

}  // namespace
