// Tests of folder creation: chains with either separator, the mode, existing files in
// the way, paths without parts.
#include "shared/base/files/directories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

uint32_t PermissionsOf(const std::string& path) {
  FileStatus status;
  // An EXPECT is used because ASSERT cannot stand in a function that returns a value. The mask
  // below drops the file type bits, so the result compares directly with 0700.
  EXPECT_EQ(FsStat(path.c_str(), &status), FsError::kNone) << path;
  return status.mode & kPermissionMask;
}

TEST(Directories, CreateDirectoryPathMakesTheWholeChain) {
  ScopedTestFolder folder;
  // Both separators, an empty part between the two slashes and a trailing backslash must all come
  // out as the plain chain a/b/c/d.
  std::string path = folder.Path() + "a\\b//c/d\\";
  EXPECT_TRUE(CreateDirectoryPath(path.c_str(), 0700));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Join("a/b/c/d")));
  EXPECT_EQ(PermissionsOf(folder.Join("a/b/c")), 0700u);
  // Existing chains pass; the default mode is private.
  EXPECT_TRUE(CreateDirectoryPath(path.c_str()));
  EXPECT_TRUE(CreateDirectoryPath(folder.Join("a/b/e").c_str()));
  EXPECT_EQ(PermissionsOf(folder.Join("a/b/e")), 0700u);
}

TEST(Directories, AFileInTheWayFails) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("file"), "x"));
  EXPECT_FALSE(CreateDirectoryPath(folder.Join("file").c_str()));
  // The walk stops at "file", before "below" is tried.
  EXPECT_FALSE(CreateDirectoryPath(folder.Join("file/below").c_str()));
  EXPECT_FALSE(MakeDirectory(folder.Join("file").c_str()));
}

TEST(Directories, PathsWithoutParts) {
  EXPECT_FALSE(CreateDirectoryPath(nullptr));
  EXPECT_FALSE(CreateDirectoryPath(""));
  EXPECT_TRUE(CreateDirectoryPath("/"));
  EXPECT_TRUE(CreateDirectoryPath("\\\\"));
  // The leading "./" is skipped and no part is left, which stands for the current folder.
  EXPECT_TRUE(CreateDirectoryPath("./"));
}

TEST(Directories, MakeDirectoryMakesOneFolder) {
  ScopedTestFolder folder;
  EXPECT_TRUE(MakeDirectory(folder.Join("one").c_str(), 0750));
  // Only the owner's bits are compared, since the umask may clear those of the group.
  EXPECT_EQ(PermissionsOf(folder.Join("one")) & 0700, 0700u);
  // Unlike CreateDirectoryPath, an existing folder and a missing parent both count as failure
  // here.
  EXPECT_FALSE(MakeDirectory(folder.Join("one").c_str()));
  EXPECT_FALSE(MakeDirectory(folder.Join("x/y").c_str()));
  EXPECT_FALSE(MakeDirectory(nullptr));
}

}  // namespace
