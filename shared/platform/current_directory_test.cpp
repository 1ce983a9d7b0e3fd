// Changing the process's current folder through the file-system funnel.
#include <string>

#include <gtest/gtest.h>

#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Enters a temporary folder and checks that a regular file and a missing name are refused.
TEST(CurrentDirectory, EntersFoldersAndRefusesFiles) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  char previous[kFsPathMax];
  ASSERT_TRUE(FsGetCurrentDirectory(previous, sizeof(previous)));
  ASSERT_TRUE(WriteTestFile(folder.Join("file"), "x"));

  ASSERT_TRUE(FsSetCurrentDirectory(folder.Join("").c_str()));
  char now[kFsPathMax];
  ASSERT_TRUE(FsGetCurrentDirectory(now, sizeof(now)));
  char resolved[kFsPathMax];
  // The expected path is resolved too, so that a symbolic link within it cannot fail the
  // comparison.
  ASSERT_TRUE(FsResolvePath(folder.Path().c_str(), resolved));
  EXPECT_STREQ(now, resolved);
  EXPECT_FALSE(FsSetCurrentDirectory("file"));
  EXPECT_FALSE(FsSetCurrentDirectory("missing"));
  // The current folder belongs to the whole process, so it is restored.
  EXPECT_TRUE(FsSetCurrentDirectory(previous));
}

}  // namespace
