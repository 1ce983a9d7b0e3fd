// Tests of the numbered open modes and the light handles: creation without truncation,
// the mode-text lookup of CRawFile, reads counted in items.
#include "shared/base/files/file_handles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(FileHandles, OpenFileByCode) {
  ScopedTestFolder folder;
  std::string path = folder.Join("f");
  EXPECT_EQ(OpenFileByCode(path.c_str(), 0), nullptr);  // read only: must exist
  FILE* created = OpenFileByCode(path.c_str(), 2);      // created when missing
  ASSERT_NE(created, nullptr);
  fputs("content", created);
  fclose(created);
  FILE* again = OpenFileByCode(path.c_str(), 2);  // an existing file keeps its bytes
  ASSERT_NE(again, nullptr);
  char first[4] = {};
  EXPECT_EQ(fread(first, 1, 3, again), 3u);
  EXPECT_STREQ(first, "con");
  fclose(again);
  FILE* appending = OpenFileByCode(path.c_str(), 4);
  ASSERT_NE(appending, nullptr);
  fputs("+", appending);
  fclose(appending);
  EXPECT_EQ(ReadTestFile(path), "content+");
  FILE* truncating = OpenFileByCode(path.c_str(), 3);  // fopen's "wb+"
  ASSERT_NE(truncating, nullptr);
  fclose(truncating);
  EXPECT_EQ(ReadTestFile(path), "");
  EXPECT_EQ(OpenFileByCode(path.c_str(), 5), nullptr);
  EXPECT_EQ(OpenFileByCode(path.c_str(), -1), nullptr);
  EXPECT_EQ(OpenFileByCode(nullptr, 0), nullptr);
}

TEST(FileHandles, RawFileModes) {
  ScopedTestFolder folder;
  std::string path = folder.Join("raw");
  CRawFile file;
  // "wb" is not in the table: code 1, read/write without creation.
  EXPECT_FALSE(file.OpenByModeText(path.c_str(), "wb"));
  ASSERT_TRUE(WriteTestFile(path, "0123456789"));
  // "wb+" is code 3: write only, created when missing, never truncated.
  ASSERT_TRUE(file.OpenByModeText(path.c_str(), "wb+"));
  EXPECT_EQ(file.Write("ab", 1, 2), 2u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadTestFile(path), "ab23456789");
  ASSERT_TRUE(file.Open(path.c_str(), 0));
  char items[8];
  EXPECT_EQ(file.Read(items, 4, 2), 2u);  // 8 bytes = 2 items of 4
  EXPECT_EQ(file.Read(items, 4, 2), 0u);  // 2 bytes left: no whole item
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());
  ASSERT_TRUE(file.Open(folder.Join("new").c_str(), 2));
  EXPECT_EQ(std::filesystem::status(folder.Join("new")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms(0600));
  EXPECT_FALSE(file.Open(path.c_str(), 9));
  EXPECT_FALSE(file.IsOpen());
}

TEST(FileHandles, FileHandleOpensAndCloses) {
  ScopedTestFolder folder;
  CFileHandle handle;
  EXPECT_TRUE(handle.Close());
  EXPECT_FALSE(handle.Open(folder.Join("missing").c_str(), "rb"));
  ASSERT_TRUE(handle.OpenByCode(folder.Join("f").c_str(), 2));
  handle.SetDirty(true);
  ASSERT_TRUE(handle.Open(folder.Join("f").c_str(), "rb"));
  EXPECT_FALSE(handle.IsDirty());
  EXPECT_NE(handle.GetFile(), nullptr);
  EXPECT_TRUE(handle.Close());
  EXPECT_EQ(handle.GetFile(), nullptr);
}

}  // namespace
