// Tests of the folder-wide free functions: age-based and whole-tree deletes (never through
// a link, never in a protected folder), statistics and searches compared with find.
#include "shared/base/files/folder_operations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/testing/test_tree.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;
using test_tree::BuildTree;
using test_tree::Find;

// Builds small trees on disk, runs the folder-wide functions on them and checks the outcome
// through std::filesystem or a separate Find listing rather than through the scan being tested.
// Each test works in a ScopedTestFolder of its own. File times are set explicitly after the tree
// is built, so ages do not depend on how fast the test runs.
TEST(FolderOperations, DeleteOlderThanAnAge) {
  ScopedTestFolder folder;
  BuildTree(folder.Path());
  const int64_t now = ReadSystemClock();
  const int64_t twoHoursAgo = now - 7200;
  // Sub/one.txt is aged but Sub is not. Setting a file's times leaves its folder's modification
  // time alone, so Sub still counts as new and is kept with what it holds.
  for (const char* old : {"a.txt", "c.log", "Sub/one.txt"}) {
    ASSERT_EQ(FsSetTimes(folder.Join(old).c_str(), twoHoursAgo, twoHoursAgo), FsError::kNone);
  }
  // An old folder goes with its whole tree, new files inside included.
  ASSERT_EQ(FsSetTimes(folder.Join("b folder").c_str(), twoHoursAgo, twoHoursAgo),
            FsError::kNone);
  // The aged entries are 7200 seconds old and the others were just made, so a limit of 3600 leaves
  // a wide margin on both sides.
  EXPECT_TRUE(DeleteFolderEntriesOlderThan(folder.Path().c_str(), 3600));
  EXPECT_FALSE(fs::exists(folder.Join("a.txt")));
  EXPECT_FALSE(fs::exists(folder.Join("c.log")));
  EXPECT_FALSE(fs::exists(folder.Join("b folder")));
  EXPECT_TRUE(fs::exists(folder.Join("B.TXT")));
  EXPECT_TRUE(fs::exists(folder.Join("Sub/one.txt")));  // not below the top level
  EXPECT_TRUE(fs::exists(folder.Join("empty")));

  // An age of -1 takes the new entries too, but the folder itself must remain, unlike with
  // RemoveFolderTree.
  EXPECT_TRUE(DeleteFolderEntriesOlderThan(folder.Path().c_str(), -1));
  EXPECT_TRUE(fs::is_empty(folder.Path()));
  EXPECT_TRUE(fs::exists(folder.Path()));
}


TEST(FolderOperations, TreeDeletesNeverFollowLinksOut) {
  ScopedTestFolder folder;
  fs::create_directories(folder.Join("outside/inner"));
  ASSERT_TRUE(WriteTestFile(folder.Join("outside/precious"), "keep"));
  ASSERT_TRUE(WriteTestFile(folder.Join("outside/inner/also"), "keep"));
  BuildTree(folder.Join("tree/"));
  // One link leads to a folder from inside a sub-folder, the other to a file from the top level,
  // so the delete meets both kinds.
  fs::create_directory_symlink(folder.Join("outside"), folder.Join("tree/Sub/escape"));
  fs::create_symlink(folder.Join("outside/precious"), folder.Join("tree/file link"));
  EXPECT_TRUE(RemoveFolderTree(folder.Join("tree").c_str()));
  EXPECT_FALSE(fs::exists(folder.Join("tree")));
  // The links vanish with the tree, while the files behind them must keep their content.
  EXPECT_EQ(ReadTestFile(folder.Join("outside/precious")), "keep");
  EXPECT_EQ(ReadTestFile(folder.Join("outside/inner/also")), "keep");
}


TEST(FolderOperations, ProtectedFoldersAreRefused) {
  // /proc cannot be deleted from even if the guard failed; the answers tell the refusal.
  EXPECT_FALSE(DeleteFolderEntriesOlderThan("/proc/self/", -1));
  // The ".." here still ends up below /proc, whether it is taken as text or through the link that
  // /proc/self is.
  EXPECT_FALSE(RemoveFolderTree("/proc/self/../self"));
  ScopedTestFolder folder;
  fs::create_directory_symlink("/proc", folder.Join("to-proc"));
  // The link's own path lies in an ordinary folder; only following it shows that it leads to
  // /proc.
  EXPECT_FALSE(DeleteFolderEntriesOlderThan(folder.Join("to-proc").c_str(), -1));
  // Used directly, the scan must refuse as well: the free functions check only for a null or empty
  // folder and rely on it for the rest.
  CDirectoryScan scan("/sys/");
  EXPECT_FALSE(scan.DeleteOlderThan(-1));
  EXPECT_FALSE(scan.Delete(false));
  EXPECT_FALSE(RemoveFolderTree(""));
  EXPECT_FALSE(RemoveFolderTree(nullptr));
}


TEST(FolderOperations, StatisticsAndSearches) {
  ScopedTestFolder folder;
  BuildTree(folder.Path());
  int64_t expectedSize = 0;
  // The expected total comes from an independent listing, so an error in the scan cannot cancel
  // itself out.
  for (const std::string& file : Find(folder.Path(), "-type f")) {
    expectedSize += static_cast<int64_t>(fs::file_size(folder.Join(file)));
  }
  // This time is later than that of the files just built and above 2147483647, so it also shows
  // that newest is not cut to a signed 32-bit value.
  ASSERT_EQ(FsSetTimes(folder.Join("Sub/deeper/three.txt").c_str(), 4102444800, 4102444800),
            FsError::kNone);
  TimeValue newest = 0;
  int32_t count = 0;
  int64_t size = 0;
  EXPECT_EQ(GetFolderStats(folder.Path().c_str(), true, &newest, &count, &size), expectedSize);
  EXPECT_EQ(size, expectedSize);
  EXPECT_EQ(newest, 4102444800);
  // Every file, every folder and the folder itself.
  EXPECT_EQ(count, static_cast<int32_t>(Find(folder.Path(), "").size()) + 1);

  // The upper-case pattern has to match a lower-case name two folders down.
  char* found = FindFileInFolder("THREE.*", folder.Path().c_str(), true);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), folder.Join("Sub/deeper/three.txt"));
  free(found);
  // The same file is out of reach without recursion, because it lies in Sub/deeper.
  EXPECT_EQ(FindFileInFolder("three.*", folder.Path().c_str(), false), nullptr);
  found = FindFileInFolder("*.txt", folder.Path().c_str(), true);
  ASSERT_NE(found, nullptr);
  // Other .txt files match too, such as the one in "b folder"; a.txt is listed first and wins.
  EXPECT_EQ(std::string(found), folder.Join("a.txt"));
  free(found);
  // Depth first in listing order: "b folder" comes before the files after it.
  found = FindFileInFolder("x.*", folder.Path().c_str(), true);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), folder.Join("b folder/x.txt"));
  free(found);
}


}  // namespace
