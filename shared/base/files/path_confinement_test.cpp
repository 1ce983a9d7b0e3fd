// Tests of path confinement against hostile paths: climbing parts, doubled and mixed
// separators, sibling folders whose names extend the folder's, and links out of it.
#include "shared/base/files/path_confinement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs both stages of path confinement over tables of paths with the expected answer, printing the
// path when one fails. The first table needs only text. The second needs real folders and links,
// which are created first, because the answer depends on what exists on disk and where each link
// points.
TEST(PathConfinement, OnlyNamedPartsArePlain) {
  // Dots inside a longer name are harmless, as in "..a/b..", and "%2e%2e" is plain because nothing
  // is percent-decoded.
  struct Case {
    const char* path;
    bool plain;
  } cases[] = {
      {"a", true},          {"a/b.tmpl", true},   {"a\\b", true},     {"a/b/", true},
      {"..a/b..", true},    {"%2e%2e/x", true},   {"", false},        {"/a", false},
      {"\\a", false},       {"..", false},        {"a/../b", false},  {"a\\..\\b", false},
      {"./a", false},       {"a/./b", false},     {"a//b", false},    {"a/b//", false},
      {"a/..", false},      {"a\\.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainRelativePath(c.path), c.plain) << c.path;
  EXPECT_FALSE(IsPlainRelativePath(nullptr));
}

TEST(PathConfinement, TheFileSystemDecidesWhereAPathLeads) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  namespace fs = std::filesystem;
  fs::create_directories(folder.Join("root/sub"));
  // The sibling's name begins with the whole name of root, so a bare prefix comparison would
  // accept it.
  fs::create_directories(folder.Join("rootX"));
  fs::create_directory_symlink("/etc", folder.Join("root/to-etc"));
  // This link stays within root, so paths through it must be accepted: links are judged by their
  // target, not refused as such.
  fs::create_directory_symlink(folder.Join("root/sub"), folder.Join("root/to-sub"));
  fs::create_symlink("/etc/passwd", folder.Join("root/passwd"));
  // Links whose target does not exist (yet): writing through one creates the target.
  fs::create_symlink(folder.Join("rootX/new-file"), folder.Join("root/dangling-out"));
  // Refused although the target would lie inside root, since a link that does not resolve is
  // turned down wherever it points.
  fs::create_symlink(folder.Join("root/sub/later"), folder.Join("root/dangling-in"));
  const std::string root = folder.Join("root");
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {root, true},
      {root + "/sub/new.tmpl", true},
      {root + "/not/there/yet", true},
      {root + "/to-sub/x", true},
      {root + "/../rootX/x", false},
      {folder.Join("rootX/x"), false},
      {root + "/to-etc", false},
      {root + "/to-etc/passwd", false},
      {root + "/to-etc/new", false},
      {root + "/passwd", false},
      {root + "/dangling-out", false},
      {root + "/dangling-out/x", false},
      {root + "/dangling-in", false},
      {"/etc/passwd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvesInsideFolder(c.path.c_str(), root.c_str()), c.inside) << c.path;
  }
  // The folder has to resolve in full; only the path may have parts that do not exist yet.
  EXPECT_FALSE(ResolvesInsideFolder((root + "/x").c_str(), folder.Join("missing").c_str()));
}

}  // namespace
