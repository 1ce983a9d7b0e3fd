// Tests of lock files: the mode they are created with, what they refuse to open, and that
// two open lock files exclude each other.
#include "shared/platform/file_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs FileLock against real files in a scratch folder and reads modes back with lstat, so a link
// would be judged by itself and not by its target. The result 0xFFFF lies outside the 07777 mask,
// so a missing file can never match an expected mode. The cases cover creation, refused paths and
// the handover of a lock between two objects.
uint32_t LinkModeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xFFFF;
}

TEST(FileLock, CreatesOwnerOnlyFileAndTightensLooseOne) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string fresh = folder.Join("fresh.lock");
  FileLock lock;
  ASSERT_EQ(lock.Open(fresh.c_str()), FsError::kNone);
  EXPECT_EQ(LinkModeOf(fresh), 0600u);

  const std::string loose = folder.Join("loose.lock");
  ASSERT_TRUE(WriteTestFile(loose, ""));
  // Set explicitly, so the starting mode does not depend on the umask.
  ASSERT_EQ(chmod(loose.c_str(), 0666), 0);
  FileLock second;
  ASSERT_EQ(second.Open(loose.c_str()), FsError::kNone);
  EXPECT_EQ(LinkModeOf(loose), 0600u);
}

TEST(FileLock, RefusesLinksFoldersAndHardLinkedFiles) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string target = folder.Join("target");
  ASSERT_TRUE(WriteTestFile(target, "keep"));
  // Differs from 0600, so a wrongful tightening would show in the last checks.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);

  const std::string link = folder.Join("link.lock");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = folder.Join("dangling.lock");
  // Following this link with O_CREAT would create the missing file.
  ASSERT_EQ(symlink(folder.Join("missing").c_str(), dangling.c_str()), 0);
  const std::string hard = folder.Join("hard.lock");
  // Raises the target's link count to 2. The :: is needed because the local string named link
  // hides the function.
  ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
  const std::string directory = folder.Join("dir.lock");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);

  for (const std::string& path : {link, dangling, hard, directory}) {
    FileLock lock;
    EXPECT_NE(lock.Open(path.c_str()), FsError::kNone) << path;
    EXPECT_FALSE(lock.IsOpen()) << path;
    EXPECT_FALSE(lock.TryLock()) << path;
  }
  // Nothing was created through the dangling link, and the target kept its mode.
  EXPECT_NE(access(folder.Join("missing").c_str(), F_OK), 0);
  // Holds because the link count is checked before fchmod.
  EXPECT_EQ(LinkModeOf(target), 0644u);
  EXPECT_EQ(ReadTestFile(target), "keep");
}

TEST(FileLock, TwoOpenFilesExcludeEachOther) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string path = folder.Join("one.lock");
  FileLock first;
  FileLock second;
  ASSERT_EQ(first.Open(path.c_str()), FsError::kNone);
  ASSERT_EQ(second.Open(path.c_str()), FsError::kNone);
  ASSERT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());
  EXPECT_TRUE(first.Unlock());
  // Lock waits without limit, so this line relies on the Unlock above it.
  ASSERT_TRUE(second.Lock());
  EXPECT_FALSE(first.TryLock());
  second.Close();  // closing releases
  EXPECT_TRUE(first.TryLock());
}

}  // namespace
