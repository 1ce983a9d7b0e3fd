// Tests of whole-file replacement: a commit puts the new content in place with the given
// permissions and leaves no temporary file; an unfinished or refused replacement leaves
// the old file as it was, and nothing beside it.
#include "shared/platform/file_replacement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(FileReplacement, ACommitReplacesInOneStep) {
  ScopedTestFolder folder;
  std::string path = folder.Join("state.dat");
  ASSERT_TRUE(WriteTestFile(path, "old"));
  FsFileReplacement replacement;
  ASSERT_EQ(replacement.Begin(path.c_str(), 0600, "qz", ".tmp"), FsError::kNone);
  ASSERT_TRUE(replacement.Write("new ", 4));
  ASSERT_EQ(fputs("state", replacement.Stream()), 1);
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 2);
  EXPECT_EQ(ReadTestFile(path), "old");  // nothing is visible before the commit
  EXPECT_EQ(replacement.Commit(FsRenameMode::kReplace), FsError::kNone);
  EXPECT_EQ(ReadTestFile(path), "new state");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
  EXPECT_EQ(replacement.Commit(FsRenameMode::kReplace), FsError::kInvalid);
  EXPECT_FALSE(replacement.Write("x", 1));
}

TEST(FileReplacement, UnfinishedOrRefusedReplacementsKeepTheOldFile) {
  ScopedTestFolder folder;
  std::string path = folder.Join("key");
  ASSERT_TRUE(WriteTestFile(path, "kept"));
  {
    FsFileReplacement replacement;
    ASSERT_EQ(replacement.Begin(path.c_str(), 0600, "qz", ".tmp"), FsError::kNone);
    ASSERT_TRUE(replacement.Write("half", 4));
    // The replacement goes away as if the program stopped here.
  }
  FsFileReplacement replacement;
  ASSERT_EQ(replacement.Begin(path.c_str(), 0600, "qz", ".tmp"), FsError::kNone);
  ASSERT_TRUE(replacement.Write("other", 5));
  EXPECT_EQ(replacement.Commit(FsRenameMode::kNoReplace), FsError::kExists);
  EXPECT_EQ(ReadTestFile(path), "kept");
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
  EXPECT_EQ(replacement.Begin(folder.Join("missing/key").c_str(), 0600, "qz", ".tmp"),
            FsError::kNotFound);
  EXPECT_EQ(replacement.Begin("", 0600, "qz", ".tmp"), FsError::kInvalid);
  EXPECT_EQ(replacement.Stream(), nullptr);
}

}  // namespace
