// Tests of the delete guard against a table of hostile paths: climbing out with "..",
// doubled and mixed separators, relative paths, links into system folders, names with
// control bytes, paths longer than the system allows.
#include "shared/base/files/protected_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/base/os/program_identity.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(ProtectedPaths, HostilePathsAreJudgedByWhereTheyLead) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::filesystem::create_directory_symlink("/usr", folder.Join("to-usr"));
  std::filesystem::create_directory_symlink("/", folder.Join("to-root"));
  std::filesystem::create_directory(folder.Join("plain"));
  // Enough ".." to climb from any test folder to the root.
  std::string climb;
  for (int i = 0; i < 64; ++i) climb += "../";

  struct Case {
    std::string path;
    bool isProtected;
  } cases[] = {
      {"/", true},
      {"//", true},
      {"\\", true},
      {"/./", true},
      {"/etc", true},
      {"/etc/", true},
      {"\\etc\\passwd", true},
      {"//etc//ssl", true},
      {"/srv/../etc", true},
      {"/tmp/../usr/lib", true},
      {"/var/lib", true},
      {"/home/../var", true},
      {climb + "etc", true},
      {climb, true},
      {folder.Path() + "../../../../../../../../../../../../../../../../etc", true},
      // Links: where they point counts, also for parts that do not exist yet.
      {folder.Join("to-usr"), true},
      {folder.Join("to-usr/share/doc"), true},
      {folder.Join("to-usr/not-there/either"), true},
      {folder.Join("to-root"), true},
      {folder.Join("plain/../to-root/./"), true},
      // Nothing to judge: refused.
      {"", true},
      {"/" + std::string(5000, 'x'), true},
      // Ordinary data folders.
      {folder.Path(), false},
      {folder.Join("plain"), false},
      {folder.Join("plain/sub/../x"), false},
      {folder.Join("name\x01with\x1b" "controls"), false},
      {folder.Join("new\nline"), false},
      {"/var/lib/dpkg", true},
      {"/var/lib/brindlowtarlen/temp", true},
      {"/home/someone/mail", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsProtectedSystemPath(c.path.c_str()), c.isProtected) << c.path;
  }
  EXPECT_TRUE(IsProtectedSystemPath(nullptr));
}

// A program installed below /var may clear what lies in its own folder, and only that.
TEST(ProtectedPaths, TheProgramsOwnFolderBelowVarIsItsOwn) {
  const std::string exeName = GetRunningExeName();
  const std::string programFolder = GetRunningProgramFolder();
  SetRunningProgramIdentity(exeName.c_str(), "/var/lib/brindlowtarlen/");
  EXPECT_FALSE(IsProtectedSystemPath("/var/lib/brindlowtarlen/temp"));
  EXPECT_FALSE(IsProtectedSystemPath("/var/lib/brindlowtarlen/data/../logs"));
  EXPECT_TRUE(IsProtectedSystemPath("/var/lib/brindlowtarlen"));
  EXPECT_TRUE(IsProtectedSystemPath("/var/lib/brindlowtarlen/../dpkg"));
  EXPECT_TRUE(IsProtectedSystemPath("/var/lib/dpkg"));
  SetRunningProgramIdentity(exeName.c_str(), programFolder.c_str());
}

}  // namespace
