// Tests of the mount point table: the kernel's escapes, lines that are no rows, and which
// points lie at or below a folder (a name that only begins like the folder does not).
#include "shared/platform/mount_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(MountPointsTest, PointsAreReadWithTheirEscapesAndBadLinesSkipped) {
  const std::string text =
      "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "66 22 0:40 / /srv/web\\040folders/disk rw,relatime - tmpfs disk rw\n"
      "67 22 254:0 /elsewhere /srv/back\\134slash\\011tab rw - ext4 /dev/vda rw\n"
      "short line\n"
      "68 22 0:41 / relative/point rw - tmpfs x rw\n"
      "69 22 0:42 / /srv/odd\\04 rw - tmpfs y rw";
  std::vector<std::string> points;
  ParseMountPoints(text, &points);
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/srv/web folders/disk", "/srv/back\\slash\ttab", "/srv/odd\\04"}));
  std::vector<std::string> own;
  ASSERT_TRUE(ReadMountPoints(&own));
  EXPECT_NE(std::find(own.begin(), own.end(), "/"), own.end());
}

TEST(MountPointsTest, OnlyTheFolderAndWhatLiesBelowItCount) {
  const std::vector<std::string> points = {"/", "/srv/a", "/srv/a/b", "/srv/ab", "/srv/a/b/c", "/other"};
  const struct {
    const char* folder;
    std::vector<std::string> found;
  } cases[] = {
      {"/srv/a", {"/srv/a", "/srv/a/b", "/srv/a/b/c"}},
      {"/srv/a/", {"/srv/a", "/srv/a/b", "/srv/a/b/c"}},
      {"/srv/a/b/c", {"/srv/a/b/c"}},
      {"/srv/a/x", {}},
      {"/", {"/", "/srv/a", "/srv/a/b", "/srv/ab", "/srv/a/b/c", "/other"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    MountPointsAtOrBelow(points, c.folder, &found);
    EXPECT_EQ(found, c.found) << c.folder;
  }
}

// A folder mounted a second time (a bind mount of it, or of something in it) is found
// by the folder of its file system that each row mounts, whatever path it is reached by;
// a bind mount of something else or of a folder above it (which loses the folder with
// it), one outside the published folder, one on another device, and the folder's own
// mount are not.
TEST(MountPointsTest, SecondMountsOfAFolderAreFound) {
  const std::string text =
      "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "30 22 254:0 /srv/share/a /srv/share/b rw - ext4 /dev/vda rw\n"
      "31 22 254:0 /srv/share/a/in /srv/share/c rw - ext4 /dev/vda rw\n"
      "32 22 254:0 /srv/share/x /srv/share/y rw - ext4 /dev/vda rw\n"
      "33 22 254:0 /srv/share/a /elsewhere rw - ext4 /dev/vda rw\n"
      "34 22 0:40 / /srv/share/t rw - tmpfs t rw\n"
      "35 22 0:40 /sub /srv/share/u rw - tmpfs t rw\n"
      "36 22 254:0 /export /srv/share/m rw - ext4 /dev/vda rw\n"
      "37 22 254:0 /export/deep\\040er /srv/share/n rw - ext4 /dev/vda rw\n";
  std::vector<SMountEntry> entries;
  ParseMountEntries(text, &entries);
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[8].root, "/export/deep er");
  const uint64_t disk = entries[0].device;
  const uint64_t tmpfs = entries[5].device;
  EXPECT_NE(disk, tmpfs);
  const struct {
    const char* folder;
    uint64_t device;
    std::vector<std::string> found;
  } cases[] = {
      {"/srv/share/a", disk, {"/srv/share/b", "/srv/share/c"}},
      {"/srv/share/a/in", disk, {"/srv/share/c"}},
      {"/srv/share/a/other", disk, {}},
      {"/srv/share/ab", disk, {}},
      {"/srv/share/x/", disk, {"/srv/share/y"}},
      {"/srv/share/t/sub", tmpfs, {"/srv/share/u"}},
      {"/srv/share/t/other", tmpfs, {}},
      {"/srv/share/m/deep er", disk, {"/srv/share/n"}},
      {"/srv/share/b", disk, {"/srv/share/c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    BindMountsOf(entries, c.folder, c.device, "/srv/share", &found);
    EXPECT_EQ(found, c.found) << c.folder;
  }
}

}  // namespace
