// Tests of the atomic writer: an unfinished replacement leaves the old file and no
// temporary file; a commit without replacement keeps an existing file.
#include "shared/base/files/atomic_file_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(AtomicFileWriter, AnUnfinishedReplacementLeavesTheOldFile) {
  ScopedTestFolder folder;
  std::string path = folder.Join("state.dat");
  ASSERT_TRUE(WriteTestFile(path, "complete old state"));
  {
    CAtomicFileWriter writer;
    ASSERT_TRUE(writer.Begin(path.c_str()));
    ASSERT_TRUE(writer.Write("half of the new", 15));
    EXPECT_EQ(CountTestFolderEntries(folder.Path()), 2);  // the temporary file beside the old one
    // The writer goes away as if the program stopped here.
  }
  EXPECT_EQ(ReadTestFile(path), "complete old state");
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
}

TEST(AtomicFileWriter, CommitWithoutReplacement) {
  ScopedTestFolder folder;
  std::string path = folder.Join("f");
  CAtomicFileWriter writer;
  ASSERT_TRUE(writer.Begin(path.c_str()));
  ASSERT_TRUE(WriteTestFile(path, "appeared meanwhile"));
  ASSERT_TRUE(writer.Write("mine", 4));
  EXPECT_FALSE(writer.Commit(FsRenameMode::kNoReplace));
  EXPECT_EQ(ReadTestFile(path), "appeared meanwhile");
  EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
  EXPECT_FALSE(writer.Commit());  // nothing under way any more
  EXPECT_TRUE(WriteFileAtomically(path.c_str(), "mine", 4));
  EXPECT_EQ(ReadTestFile(path), "mine");
  EXPECT_FALSE(writer.Begin(""));
}

}  // namespace
