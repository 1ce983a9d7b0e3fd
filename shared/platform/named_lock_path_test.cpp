// Tests of where named locks live: file names made from mutex names, and the lock folder's
// creation and safety checks.
#include "shared/platform/named_lock_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "shared/platform/testing/named_lock_folder_fixture.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks the shape of lock-file names, then the folder handling against real directories. The name
// test needs no folder; the folder tests take their paths from the fixture's folder member, call
// NamedLockFilePath and read the resulting permissions back through ModeOf.
TEST(NamedLockPath, FileNames) {
  struct Case {
    const char* name;
    const char* readablePart;
  };
  const Case cases[] = {
      {"brindlowtarlen", "brindlowtarlen-"},
      {"/var/mail/queue/", "_var_mail_queue_-"},
      {"Global\\name with space", "Global_name_with_space-"},
      {"..", "..-"},
      {"", "-"},
  };
  for (const Case& item : cases) {
    std::string fileName = NamedLockFileName(item.name);
    EXPECT_EQ(fileName.rfind(item.readablePart, 0), 0u) << fileName;
    // The dash is already counted in readablePart, so the empty name gives 1 + 16 + 5 = 22
    // characters.
    EXPECT_EQ(fileName.size(), std::string(item.readablePart).size() + 16 + 5) << fileName;
    EXPECT_EQ(fileName.substr(fileName.size() - 5), ".lock");
  }
  // Names that clean up alike keep apart; long names are cut, the hash still tells them.
  EXPECT_NE(NamedLockFileName("/a/b"), NamedLockFileName("_a_b"));
  // Both names share the same 64 readable bytes, so only the hash can tell them apart.
  EXPECT_NE(NamedLockFileName(std::string(100, 'x').c_str()),
            NamedLockFileName(std::string(101, 'x').c_str()));
  EXPECT_EQ(NamedLockFileName(std::string(100, 'x').c_str()).size(), 64u + 1 + 16 + 5);
  EXPECT_EQ(NamedLockFileName("same"), NamedLockFileName("same"));
}

class NamedLockFolderTest : public NamedLockFolderFixture {
 protected:
  uint32_t ModeOf(const std::string& path) {
    struct stat status;
    // lstat reports a link itself, not its target. 0xFFFF lies above the 07777 mask, so a failed
    // lookup never equals a real mode.
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0xFFFF;
  }
};

TEST_F(NamedLockFolderTest, MakesOwnerOnlyFolders) {
  std::string path;
  ASSERT_TRUE(NamedLockFilePath("brindlowtarlen", &path));
  EXPECT_EQ(path, folder.Join("data/locks/") + NamedLockFileName("brindlowtarlen"));
  EXPECT_EQ(ModeOf(folder.Join("data/locks")), 0700u);

  // The folder exists by now, so the next call goes through the checks for an existing folder.
  ASSERT_EQ(chmod(folder.Join("data/locks").c_str(), 0777), 0);
  ASSERT_TRUE(NamedLockFilePath("again", &path));
  EXPECT_EQ(ModeOf(folder.Join("data/locks")), 0700u);
}

TEST_F(NamedLockFolderTest, RefusesLinkedLockFolder) {
  ASSERT_EQ(mkdir(folder.Join("data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.Join("elsewhere").c_str(), 0700), 0);
  // chmod is not subject to the umask as mkdir is, so the mode is exactly 0777. Had the link been
  // followed and its target tightened, the last check would see 0700.
  ASSERT_EQ(chmod(folder.Join("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink(folder.Join("elsewhere").c_str(), folder.Join("data/locks").c_str()), 0);
  // A non-empty start shows that a refused call clears the path.
  std::string path = "stale";
  EXPECT_FALSE(NamedLockFilePath("brindlowtarlen", &path));
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(ModeOf(folder.Join("elsewhere")), 0777u);
}

}  // namespace
