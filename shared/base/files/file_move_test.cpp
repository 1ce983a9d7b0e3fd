// Tests of moves and renames: the option rules (a failed move is never reported as done),
// no-replace and replacing moves, folders, moves across file systems.
#include "shared/base/files/file_move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/base/files/file_queries.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the move functions on real files in a scratch folder and checks both the answer and what is
// left at each end. Within a test the steps build on one another: what one move leaves behind is
// the input of the next, so their order matters. The test across file systems needs a second
// device and skips itself when there is none.
TEST(FileMove, MoveFileWithOptionsResults) {
  ScopedTestFolder folder;
  std::string from = folder.Join("from");
  std::string to = folder.Join("to");
  ASSERT_TRUE(WriteTestFile(from, "new"));
  ASSERT_TRUE(WriteTestFile(to, "old"));
  EXPECT_TRUE(MoveFileWithOptions(from.c_str(), to.c_str(), "wb+", false, false, false));
  EXPECT_EQ(ReadTestFile(to), "old");
  EXPECT_TRUE(fs::exists(from));  // nothing was moved
  // With a read-only target, overwrite alone must fail and leave the source in place, because the
  // next call moves that same source with clearReadOnly on.
  ASSERT_TRUE(SetFileReadOnly(to.c_str(), true));
  EXPECT_FALSE(MoveFileWithOptions(from.c_str(), to.c_str(), "wb+", false, false, true));
  EXPECT_TRUE(MoveFileWithOptions(from.c_str(), to.c_str(), "wb+", false, true, true));
  EXPECT_EQ(ReadTestFile(to), "new");
  EXPECT_FALSE(fs::exists(from));
  // A move that cannot happen is a failure.
  EXPECT_FALSE(MoveFileWithOptions(from.c_str(), folder.Join("x").c_str(), "wb+", false, false,
                                   false));
  // Folder a does not exist yet: without createFolder the move fails and must leave the source,
  // which the next call moves after creating the folder.
  EXPECT_FALSE(MoveFileWithOptions(to.c_str(), folder.Join("a/b").c_str(), "wb+", false, false,
                                   true));
  EXPECT_TRUE(MoveFileWithOptions(to.c_str(), folder.Join("a/b").c_str(), "wb+", true, false,
                                  true));
  EXPECT_EQ(ReadTestFile(folder.Join("a/b")), "new");
}

TEST(FileMove, RenamesAndReplacement) {
  ScopedTestFolder folder;
  std::string a = folder.Join("a");
  std::string b = folder.Join("b");
  ASSERT_TRUE(WriteTestFile(a, "A"));
  ASSERT_TRUE(WriteTestFile(b, "B"));
  EXPECT_FALSE(MoveFileText(a.c_str(), b.c_str()));  // MoveFile never replaces
  // An existing target does not count as a passing error, so this answers after one try, without
  // the pauses.
  EXPECT_FALSE(RenameWithRetry(a.c_str(), b.c_str()));
  EXPECT_EQ(ReadTestFile(b), "B");
  EXPECT_TRUE(MoveFileReplacing(a.c_str(), b.c_str()));
  EXPECT_EQ(ReadTestFile(b), "A");
  EXPECT_FALSE(fs::exists(a));
  // The file now lies at b with the content "A" and the name a is free, so a move that never
  // replaces can take it back.
  EXPECT_TRUE(RenameWithRetry(b.c_str(), a.c_str()));
  // The expected failure relies on the backslash being taken as a folder separator; to rename(2)
  // itself it is an ordinary byte of a name.
  EXPECT_FALSE(MoveFileText(a.c_str(), folder.Join("c\\d").c_str()));  // no folder c
  EXPECT_TRUE(fs::exists(a));
  EXPECT_FALSE(MoveFileReplacing(folder.Join("missing").c_str(), b.c_str()));
  // Folders move too.
  fs::create_directory(folder.Join("dir"));
  EXPECT_TRUE(MoveFileText(folder.Join("dir").c_str(), folder.Join("dir2").c_str()));
  EXPECT_TRUE(fs::is_directory(folder.Join("dir2")));
}

TEST(FileMove, AcrossFileSystems) {
  ScopedTestFolder folder;
  const char* other = "/dev/shm";
  FileStatus here;
  FileStatus there;
  // Equal device numbers mean one file system, where a plain rename would succeed and the copy
  // step would not be reached.
  if (FsStat(folder.Path().c_str(), &here) != FsError::kNone ||
      FsStat(other, &there) != FsError::kNone || here.device == there.device) {
    GTEST_SKIP() << "no second file system to move to";
  }
  std::string from = folder.Join("from");
  // 70000 bytes are more than 65536, so a copy in blocks of 64 KiB or less takes more than one
  // round.
  std::string content = TestPatternBytes(70000);
  ASSERT_TRUE(WriteTestFile(from, content));
  // The target folder is shared by the whole machine, so the inode of the scratch folder goes into
  // the name to keep simultaneous runs apart. A leftover of that name is removed first, as the
  // first move does not replace.
  std::string to = std::string(other) + "/qzv-move-test-" + std::to_string(here.inode);
  fs::remove(to);
  ASSERT_TRUE(MoveFileText(from.c_str(), to.c_str()));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(ReadTestFile(to), content);
  // Source and target are the same existing path, which a move without replacement has to refuse.
  EXPECT_FALSE(MoveFileText(to.c_str(), to.c_str()));
  // The way back crosses the devices again, this time replacing, and takes the file out of the
  // shared folder.
  ASSERT_TRUE(MoveFileReplacing(to.c_str(), folder.Join("back").c_str()));
  EXPECT_EQ(ReadTestFile(folder.Join("back")), content);
  EXPECT_FALSE(fs::exists(to));
}

}  // namespace
