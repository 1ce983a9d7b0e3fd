// Tests of temporary names: unpredictable, reserved on the disk with private permissions,
// in the program's own temp folder by default, which must be a private real folder.
#include "shared/base/files/temp_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the test body with the current folder set to a fresh folder (the program's own
// "./temp/" lies below the current folder).
class TempNamesInOwnFolder : public ::testing::Test {
 protected:
  // The test body runs below the fresh folder. The old current folder is kept first, since
  // TearDown needs it. TearDown runs before the fixture's members are destroyed, so the process
  // has left the folder by the time its ScopedTestFolder goes away.
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(folder.Path());
  }
  void TearDown() override { fs::current_path(previous); }

  ScopedTestFolder folder;
  fs::path previous;
};

// symlink_status does not follow a link at the end of the path, so a link planted there would show
// its own bits, not those of its target. The mask drops everything but the mode bits, which allows
// comparison with plain octal values.
fs::perms PermissionsOf(const std::string& path) {
  return fs::symlink_status(path).permissions() & fs::perms::all;
}

TEST_F(TempNamesInOwnFolder, NamesAreRandomReservedAndPrivate) {
  std::set<std::string> names;
  const std::regex form("\\./temp/qz[0-9a-f]{16}\\.tmp");
  for (int i = 0; i < 50; ++i) {
    CXStr name;
    ASSERT_TRUE(MakeTempFileNameStr(name, nullptr));
    std::string text = name.GetTextOrEmpty();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    EXPECT_TRUE(fs::is_regular_file(text));
    EXPECT_EQ(PermissionsOf(text), fs::perms(0600));
    // The set drops duplicates, so a size of 50 after the loop proves that no name came twice.
    names.insert(text);
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(PermissionsOf("temp"), fs::perms(0700));
  // Two names in a row share no 32-bit half (no counter, no thread id).
  CXStr first;
  CXStr second;
  ASSERT_TRUE(MakeTempFileNameStr(first, ""));
  ASSERT_TRUE(MakeTempFileNameStr(second, ""));
  std::string a = first.GetTextOrEmpty();
  std::string b = second.GetTextOrEmpty();
  // "./temp/" takes 7 characters and "qz" 2, so the sixteen digits begin at index 9. The halves
  // compared are 9 to 16 here and 17 to 24 below. Another folder or prefix length would shift
  // both.
  EXPECT_NE(a.substr(9, 8), b.substr(9, 8));
  EXPECT_NE(a.substr(17, 8), b.substr(17, 8));
}

TEST_F(TempNamesInOwnFolder, ALooseTempFolderIsTightenedALinkedOneRefused) {
  fs::create_directory("temp");
  // The mode is set in a step of its own because a folder's creation mode is narrowed by the
  // process's umask.
  fs::permissions("temp", fs::perms(0777));
  CXStr name;
  ASSERT_TRUE(MakeTempFileNameStr(name, nullptr));
  EXPECT_EQ(PermissionsOf("temp"), fs::perms(0700));

  // The folder holds the file just made, so it takes remove_all to free the name "temp" for the
  // link.
  fs::remove_all("temp");
  fs::create_directory("elsewhere");
  fs::create_directory_symlink("elsewhere", "temp");
  EXPECT_FALSE(MakeTempFileNameStr(name, nullptr));
  // An empty target shows that nothing was created through the link before the refusal.
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  char buffer[300];
  // The buffer starts uninitialised, so the empty text seen below can only come from the failing
  // call itself.
  EXPECT_EQ(MakeTempFileName(buffer, sizeof buffer, nullptr), nullptr);
  EXPECT_STREQ(buffer, "");
}

TEST(TempNames, AGivenFolderAndBufferLimits) {
  ScopedTestFolder folder;
  // The folder ends in a backslash on purpose: the name must come back with "sub/qz", the
  // separator changed and not doubled.
  std::string given = folder.Path() + "sub\\";
  fs::create_directory(folder.Join("sub"));
  char buffer[300];
  ASSERT_EQ(MakeTempFileName(buffer, sizeof buffer, given.c_str()), buffer);
  std::string name = buffer;
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(name.rfind(folder.Path() + "sub/qz", 0), 0u) << name;
  EXPECT_TRUE(fs::exists(name));
  // A buffer too small for the name gets nothing, and no file stays behind.
  char small[16];
  EXPECT_EQ(MakeTempFileName(small, sizeof small, given.c_str()), nullptr);
  // The one entry is the file of the first call.
  EXPECT_EQ(CountTestFolderEntries(folder.Join("sub")), 1);
  // A folder that does not exist is not created.
  EXPECT_EQ(MakeTempFileName(buffer, sizeof buffer, folder.Join("missing").c_str()), nullptr);
  EXPECT_FALSE(fs::exists(folder.Join("missing")));
}

TEST(TempNames, OpenNewTempFileHandsOutAnOpenFile) {
  ScopedTestFolder folder;
  CXStr name;
  FILE* stream = OpenNewTempFile(folder.Path().c_str(), 0640, name);
  ASSERT_NE(stream, nullptr);
  fputs("data", stream);
  // The text may sit in the stream's buffer until the close, so the file is read back only
  // afterwards.
  fclose(stream);
  EXPECT_EQ(ReadTestFile(name.GetTextOrEmpty()), "data");
  // Only the owner's bits are compared: 0640 masked with 0700 gives 0600. The group's read bit is
  // left out because a umask may clear it.
  EXPECT_EQ(PermissionsOf(name.GetTextOrEmpty()) & fs::perms(0700), fs::perms(0600));
}

TEST(TempNames, LeftoversAreRemovedWhenOldAndNamedAsTemporaryFiles) {
  ScopedTestFolder folder;
  // Two hours are 7200 seconds, well past the limit of 600, and the 30 seconds below are well
  // within it, so a slow test run does not tip either case.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto recent = fs::file_time_type::clock::now() - std::chrono::seconds(30);
  const struct {
    const char* name;
    bool oldFile;
    bool removed;
  } cases[] = {
      {"qz0123456789abcdef.tmp", true, true},
      {"qzfedcba9876543210.tmp", false, false},  // a writer may still hold it
      {"qz0123.tmp", true, false},
      {"qz0123456789abcdef.tmp.bak", true, false},
      {"report.tmp", true, false},
      {"email.dat", true, false},
  };
  for (const auto& item : cases) {
    const std::string path = folder.Join(item.name);
    ASSERT_TRUE(WriteTestFile(path, "x"));
    // The time is set after the write, which would otherwise make it current again.
    fs::last_write_time(path, item.oldFile ? old : recent);
  }
  fs::create_directories(folder.Join("qz00000000000000aa.tmp"));
  fs::create_directories(folder.Join("stats"));
  ASSERT_TRUE(WriteTestFile(folder.Join("stats/qz1111111111111111.tmp"), "x"));
  fs::last_write_time(folder.Join("stats/qz1111111111111111.tmp"), old);

  RemoveTempLeftovers(folder.Path().c_str());
  for (const auto& item : cases) {
    EXPECT_EQ(fs::exists(folder.Join(item.name)), !item.removed) << item.name;
  }
  EXPECT_TRUE(fs::is_directory(folder.Join("qz00000000000000aa.tmp")));
  EXPECT_TRUE(fs::exists(folder.Join("stats/qz1111111111111111.tmp")));
  // Naming the sub-folder itself removes the file that the call on its parent left alone. Its name
  // and age were right all along, so only its depth had spared it.
  RemoveTempLeftovers(folder.Join("stats").c_str());
  EXPECT_FALSE(fs::exists(folder.Join("stats/qz1111111111111111.tmp")));
  // Nothing is checked after these two calls: they pass by returning.
  RemoveTempLeftovers(nullptr);
  RemoveTempLeftovers(folder.Join("missing").c_str());
}

}  // namespace
