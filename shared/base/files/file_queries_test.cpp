// Tests of the file queries: kinds, 64-bit sizes of sparse files past 4 GB, status
// records through trailing separators, the read-only state, FileAccessError's codes, disk
// space.
#include "shared/base/files/file_queries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Exercises the queries on real files, each test working in its own ScopedTestFolder. A test first
// brings the disk into a known state, through std::filesystem or the Fs calls, and then asks the
// queries about it. Missing paths are asked about beside existing ones, because the queries report
// failure through ordinary values such as false, 0 or -1.
TEST(FileQueries, KindsAndExistence) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("file"), "abc"));
  // The link itself exists but its target does not; FileExists must follow it and answer false.
  std::filesystem::create_symlink(folder.Join("missing"), folder.Join("dangling"));
  EXPECT_TRUE(FileExists(folder.Join("file").c_str()));
  EXPECT_TRUE(FileExists(folder.Path().c_str()));
  EXPECT_FALSE(FileExists(folder.Join("missing").c_str()));
  EXPECT_FALSE(FileExists(folder.Join("dangling").c_str()));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_TRUE(IsRegularFile(folder.Join("file").c_str()));
  EXPECT_FALSE(IsRegularFile(folder.Path().c_str()));
  EXPECT_TRUE(IsDirectoryPath(folder.Path().c_str()));  // trailing '/' removed first
  // The root is a lone separator, so trimming it would leave an empty path and a failure.
  EXPECT_TRUE(IsDirectoryPath("/"));
  EXPECT_FALSE(IsDirectoryPath(folder.Join("file").c_str()));
  EXPECT_TRUE(IsPathReadable(folder.Join("file").c_str()));
  EXPECT_FALSE(IsPathReadable(nullptr));
  // A null record is allowed, which makes the call a plain existence check.
  EXPECT_EQ(StatPath("", nullptr), -1);
  EXPECT_EQ(StatPathEx(folder.Join("missing").c_str(), nullptr), -1);
}

TEST(FileQueries, SizesAreSixtyFourBit) {
  ScopedTestFolder folder;
  // The size is 4,294,967,419 bytes; cut to 32 bits it would read 123, so a narrowing anywhere
  // shows up.
  const int64_t size = (int64_t{4} << 30) + 123;  // past 4 GB, sparse
  std::filesystem::path big = folder.Join("big");
  { std::ofstream create(big); }
  // Growing the file by resizing writes no data, so the test needs little disk space where sparse
  // files are supported.
  std::filesystem::resize_file(big, static_cast<uintmax_t>(size));
  EXPECT_EQ(GetFileSize(big.c_str()), size);
  FileStatus record;
  ASSERT_EQ(StatPath(big.c_str(), &record), 0);
  EXPECT_EQ(record.size, size);
  FILE* stream = fopen(big.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // A start position other than 0 tells a restored position from a stream that was merely rewound.
  ASSERT_EQ(fseek(stream, 10, SEEK_SET), 0);
  EXPECT_EQ(GetOpenFileSize(stream), size);
  EXPECT_EQ(ftell(stream), 10);  // the position is restored
  fclose(stream);
  EXPECT_EQ(GetOpenFileSize(nullptr), 0);
  EXPECT_EQ(GetFileSize(folder.Join("missing").c_str()), 0);
}

TEST(FileQueries, TimesComeFromTheFileSystem) {
  ScopedTestFolder folder;
  std::string file = folder.Join("file");
  ASSERT_TRUE(WriteTestFile(file, "x"));
  // This exceeds 2,147,483,647, the largest signed 32-bit time, so a signed 32-bit step on the way
  // would change it.
  const TimeValue past2038 = 4102444800;
  ASSERT_EQ(FsSetTimes(file.c_str(), past2038, past2038), FsError::kNone);
  EXPECT_EQ(GetFileModifiedTime(file.c_str()), past2038);
  EXPECT_EQ(GetPathModifiedTime(file.c_str()), past2038);
  TimeValue byFind = 0;
  EXPECT_TRUE(GetFileWriteTimeByFind(file.c_str(), &byFind));
  EXPECT_EQ(byFind, past2038);
  // The test does not choose the creation time, so it can only be checked for being present.
  EXPECT_GT(GetPathCreatedTime(file.c_str()), 0);
  EXPECT_EQ(GetFileModifiedTime(""), 0);
  EXPECT_EQ(GetPathModifiedTime(folder.Join("missing").c_str()), 0);
  EXPECT_FALSE(GetFileWriteTimeByFind(folder.Join("missing").c_str(), &byFind));
  EXPECT_TRUE(IsUtcTimeFileSystem(file.c_str()));
}

TEST(FileQueries, ReadOnlyIsTheOwnersWritePermission) {
  ScopedTestFolder folder;
  std::string file = folder.Join("file");
  ASSERT_TRUE(WriteTestFile(file, "x"));
  EXPECT_FALSE(IsFileReadOnly(file.c_str()));
  EXPECT_TRUE(SetFileReadOnly(file.c_str(), true));
  EXPECT_TRUE(IsFileReadOnly(file.c_str()));
  auto permissions = std::filesystem::status(file).permissions();
  // IsFileReadOnly looks at the owner's bit alone, so the group and other write bits are checked
  // here directly.
  EXPECT_EQ(permissions & std::filesystem::perms::all & (std::filesystem::perms::owner_write |
                                                          std::filesystem::perms::group_write |
                                                          std::filesystem::perms::others_write),
            std::filesystem::perms::none);
  EXPECT_TRUE(SetFileReadOnly(file.c_str(), false));
  EXPECT_FALSE(IsFileReadOnly(file.c_str()));
  EXPECT_FALSE(SetFileReadOnly(folder.Join("missing").c_str(), true));
  // A missing file is not read-only: the failed status read answers false.
  EXPECT_FALSE(IsFileReadOnly(folder.Join("missing").c_str()));
}

TEST(FileQueries, FileAccessErrorCodes) {
  ScopedTestFolder folder;
  std::string file = folder.Join("file");
  ASSERT_TRUE(WriteTestFile(file, "x"));
  EXPECT_EQ(FileAccessError(file.c_str()), kFileAccessOk);
  EXPECT_EQ(FileAccessError(folder.Join("missing").c_str()), kFileAccessNotFound);
  // Here a plain file stands where a folder is needed, a different system error from a missing
  // name, yet callers get the same code.
  EXPECT_EQ(FileAccessError(folder.Join("file/below").c_str()), kFileAccessNotFound);
  if (FsCurrentUserId() != 0) {  // the superuser reads everything
    std::filesystem::permissions(file, std::filesystem::perms::none);
    EXPECT_EQ(FileAccessError(file.c_str()), kFileAccessDenied);
  }
}

TEST(FileQueries, DiskSpaceInKilobytes) {
  ScopedTestFolder folder;
  int64_t total = -1;
  int64_t used = -1;
  int64_t free = -1;
  ASSERT_TRUE(GetDiskSpaceKB(folder.Path().c_str(), &total, &used, &free));
  std::filesystem::space_info space = std::filesystem::space(folder.Path());
  // The capacity stays the same between the two readings and can be compared exactly. Used and
  // free space may shift as other programs write, so they are only held against the total.
  EXPECT_EQ(total, static_cast<int64_t>(space.capacity / 1024));
  EXPECT_GE(total, used);
  EXPECT_GE(total, free);
  EXPECT_GT(total, 0);
  int64_t untouched = 7;
  // The failing call must leave its output at 7; the null outputs show that callers may ask for
  // just some of the figures.
  EXPECT_FALSE(GetDiskSpaceKB(folder.Join("missing").c_str(), &untouched, nullptr, nullptr));
  EXPECT_EQ(untouched, 7);
}

}  // namespace
