// Tests of file copies: byte-for-byte copies with times and permissions, the option
// rules (a failed copy is never reported as done), read-only targets.
#include "shared/base/files/file_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/base/files/file_queries.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs copies between files in a scratch folder and compares the results on disk with the source.
// The tests cover the data and metadata of a successful copy, the mapping from outcomes to true or
// false, and the read-only rule. This first one copies 200000 bytes, which is three full
// 65536-byte blocks and a last one of 3392, into a folder two levels deep that has to be created.
TEST(FileCopy, CopiesAreExactAndKeepTimesAndPermissions) {
  ScopedTestFolder folder;
  std::string from = folder.Join("from");
  std::string content = TestPatternBytes(200000);  // several transfer blocks, every byte value
  ASSERT_TRUE(WriteTestFile(from, content));
  fs::permissions(from, fs::perms(0640));
  // The access and write times differ, so a copy that mixed them up would fail the modified-time
  // check.
  ASSERT_EQ(FsSetTimes(from.c_str(), 1500000000, 1600000000), FsError::kNone);
  std::string to = folder.Join("deep/er/to");
  ASSERT_TRUE(CopyFileWithOptions(from.c_str(), to.c_str(), "wb+", true, false, true, 0700));
  EXPECT_EQ(ReadTestFile(to), content);
  // cmp compares the two files outside this process, independently of the test's own reading
  // helper.
  EXPECT_EQ(RunCommand("cmp '" + from + "' '" + to + "' && echo same"), "same\n");
  EXPECT_EQ(fs::status(to).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(GetFileModifiedTime(to.c_str()), 1600000000);
  // The outer of the two new folders is checked, which shows that folderMode applies to
  // intermediate folders too.
  EXPECT_EQ(fs::status(folder.Join("deep")).permissions() & fs::perms::all, fs::perms(0700));
}

TEST(FileCopy, ResultsFollowWhatHappened) {
  ScopedTestFolder folder;
  std::string from = folder.Join("from");
  std::string to = folder.Join("to");
  ASSERT_TRUE(WriteTestFile(from, "new"));
  ASSERT_TRUE(WriteTestFile(to, "old"));
  // Overwrite off and the target there: done, the target untouched.
  EXPECT_TRUE(CopyFileWithOptions(from.c_str(), to.c_str(), "wb+", false, false, false, 0));
  EXPECT_EQ(ReadTestFile(to), "old");
  // The same situation seen one layer down: the outcome names the existing target that the options
  // layer reports as true.
  EXPECT_EQ(CopyFileContents(from.c_str(), to.c_str(), false), CopyOutcome::kTargetExists);
  // A copy that fails is a failure, with or without overwrite.
  std::string missing = folder.Join("missing");
  // Overwrite is off here, yet the target does not exist, so the failure has to come through as
  // false.
  EXPECT_FALSE(CopyFileWithOptions(missing.c_str(), folder.Join("t1").c_str(), "wb+", false,
                                   false, false, 0));
  EXPECT_FALSE(CopyFileWithOptions(missing.c_str(), folder.Join("t2").c_str(), "wb+", false,
                                   false, true, 0));
  // The folder is missing and createFolder is off, so the copy has nowhere to put its temporary
  // file.
  EXPECT_FALSE(CopyFileWithOptions(from.c_str(), folder.Join("no/folder/t").c_str(), "wb+",
                                   false, false, false, 0));
  // The source is a folder, not a regular file.
  EXPECT_FALSE(CopyFileWithOptions(folder.Path().c_str(), folder.Join("t3").c_str(), "wb+",
                                   false, false, true, 0));
  // Overwrite is on, so only the same-file check stands between this call and the source; the
  // content check after it confirms that nothing changed.
  EXPECT_FALSE(CopyFileWithOptions(from.c_str(), from.c_str(), "wb+", false, false, true, 0));
  EXPECT_EQ(ReadTestFile(from), "new");
  EXPECT_FALSE(fs::exists(folder.Join("t1")));
  EXPECT_FALSE(CopyFileWithOptions(nullptr, to.c_str(), "wb+", false, false, true, 0));
}

TEST(FileCopy, ReadOnlyTargetsNeedClearing) {
  ScopedTestFolder folder;
  std::string from = folder.Join("from");
  std::string to = folder.Join("to");
  ASSERT_TRUE(WriteTestFile(from, "new"));
  ASSERT_TRUE(WriteTestFile(to, "old"));
  ASSERT_TRUE(SetFileReadOnly(to.c_str(), true));
  // Overwrite alone does not replace a read-only target; the same call with clearReadOnly on
  // succeeds below.
  EXPECT_FALSE(CopyFileWithOptions(from.c_str(), to.c_str(), "wb+", false, false, true, 0));
  EXPECT_EQ(ReadTestFile(to), "old");
  EXPECT_TRUE(CopyFileWithOptions(from.c_str(), to.c_str(), "wb+", false, true, true, 0));
  EXPECT_EQ(ReadTestFile(to), "new");
}

}  // namespace
