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

}  // namespace
