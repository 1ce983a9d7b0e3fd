// Tests of the confined extraction target: which entry names pass, and that neither a
// name nor a link planted in the target folder leads a write outside it.
#include "shared/base/archive/extraction_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(ExtractionTarget, EntryNamesThatCouldLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    bool safe;
  };
  // A part fails only when it is exactly "." or "..", so "..name" and "name.." pass while "a/.."
  // fails on its last part. "c:x.txt" shows that the drive check ignores case and needs no
  // separator after the colon.
  const Case cases[] = {
      {"file.txt", true},         {"a/b/c.txt", true},       {"a\\b\\c.txt", true},
      {"folder/", true},          {"..name", true},          {"name..", true},
      {"a/.hidden", true},        {"", false},               {"/etc/passwd", false},
      {"\\abs.txt", false},       {"C:/x.txt", false},       {"c:x.txt", false},
      {"../evil.txt", false},     {"a/../../evil", false},   {"a\\..\\..\\evil", false},
      {"a/./b", false},           {"./b", false},            {"a/..", false},
      {"..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;
  EXPECT_FALSE(IsSafeEntryName(nullptr));
}

TEST(ExtractionTarget, CreatesFoldersAndHonoursOverwrite) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string root = folder.Join("out");
  ExtractionTarget target;
  // "out" does not exist yet, so this call must create the target folder as well as a and b. The
  // mixed separators come back as '/' in target.path.
  ASSERT_EQ(OpenExtractionTarget(root.c_str(), "a\\b/c.txt", false, &target), kArchiveOk);
  ASSERT_GE(target.descriptor, 0);
  // The caller owns the descriptor. OpenExtractionTarget sets the field to -1 without closing it,
  // so it is closed before target is used again.
  close(target.descriptor);
  EXPECT_STREQ(target.path.GetTextOrEmpty(), (root + "/a/b/c.txt").c_str());
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/a/b/c.txt"));
  EXPECT_EQ(OpenExtractionTarget(root.c_str(), "a/b/c.txt", false, &target), kArchiveTargetExists);
  ASSERT_EQ(OpenExtractionTarget(root.c_str(), "a/b/c.txt", true, &target), kArchiveOk);
  close(target.descriptor);
  // A folder entry creates its folder and opens nothing.
  ASSERT_EQ(OpenExtractionTarget(root.c_str(), "d/e/", false, &target), kArchiveOk);
  EXPECT_LT(target.descriptor, 0);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/d/e"));
}

TEST(ExtractionTarget, LinksInsideTheFolderDoNotLeadOutside) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string root = folder.Join("out/");
  const std::string outside = folder.Join("outside");
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, root + "link");
  std::filesystem::create_symlink(outside + "/victim.txt", root + "file-link");

  ExtractionTarget target;
  // FsLinkStat sees the link itself, not the folder behind it, so the folder walk stops before
  // anything is opened.
  EXPECT_EQ(OpenExtractionTarget(root.c_str(), "link/evil.txt", true, &target),
            kArchiveCannotCreateOutput);
  EXPECT_EQ(OpenExtractionTarget(root.c_str(), "link/deeper/evil.txt", true, &target),
            kArchiveCannotCreateOutput);
  // The folder walk leaves out the last part, so here the no-follow open is what refuses the link.
  EXPECT_EQ(OpenExtractionTarget(root.c_str(), "file-link", true, &target),
            kArchiveCannotCreateOutput);
  // An exclusive create fails on an existing name even when it is a link to a missing file, hence
  // the different code.
  EXPECT_EQ(OpenExtractionTarget(root.c_str(), "file-link", false, &target), kArchiveTargetExists);
  EXPECT_EQ(CountTestFolderEntries(outside), 0);
}

}  // namespace
