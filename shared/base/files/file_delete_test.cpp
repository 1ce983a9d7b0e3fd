// Tests of deletes: files and links go (a link, not what it points to), folders stay,
// nothing is left under a temporary name.
#include "shared/base/files/file_delete.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(FileDelete, DeletesFilesAndLinksNotFolders) {
  ScopedTestFolder folder;
  for (bool viaTemporary : {false, true}) {
    std::string file = folder.Join("file");
    ASSERT_TRUE(WriteTestFile(file, "x"));
    EXPECT_TRUE(DeleteFileSafely(file.c_str(), 0, viaTemporary));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(DeleteFileSafely(file.c_str(), 0, viaTemporary));
    fs::create_directory(folder.Join("dir"));
    EXPECT_FALSE(DeleteFileSafely(folder.Join("dir").c_str(), 0, viaTemporary));
    EXPECT_TRUE(fs::is_directory(folder.Join("dir")));
    ASSERT_TRUE(WriteTestFile(folder.Join("dir/kept"), "k"));
    fs::create_directory_symlink(folder.Join("dir"), folder.Join("link"));
    EXPECT_TRUE(DeleteFileSafely(folder.Join("link").c_str(), 0, viaTemporary));
    EXPECT_TRUE(fs::exists(folder.Join("dir/kept")));
    // Nothing is left under a temporary name.
    EXPECT_EQ(CountTestFolderEntries(folder.Path()), 1);
    fs::remove_all(folder.Join("dir"));
  }
  ASSERT_TRUE(WriteTestFile(folder.Join("f"), "x"));
  EXPECT_TRUE(DeleteFileIfExists(folder.Join("f").c_str()));
  EXPECT_FALSE(DeleteFileIfExists(folder.Join("f").c_str()));
  EXPECT_FALSE(DeleteFileIfExists(nullptr));
}

}  // namespace
