// Tests of CFreeList: which run Take hands out, merging of adjacent runs, and a file that
// never lists a handed-out run as free.
#include "shared/storage/records/free_list.h"

#include <gtest/gtest.h>

#include "shared/storage/records/testing/record_test_support.h"

namespace {

TEST(FreeListTest, TakePrefersAnExactRunElseTheFrontOfTheLastLargerOne) {
  ScopedTestFolder folder;
  CFreeList list;
  list.Open(folder.Path().c_str(), "s");
  list.Add(100, 5);
  list.Add(200, 3);
  list.Add(300, 8);
  list.Add(400, 9);
  uint64_t position = 0;
  uint32_t size = 3;
  ASSERT_EQ(list.Take(position, size), 1);
  EXPECT_EQ(position, 200u);
  EXPECT_EQ(size, 3u);
  size = 4;
  ASSERT_EQ(list.Take(position, size), 1);
  EXPECT_EQ(position, 400u);  // the highest-indexed larger run gives its first blocks
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(list.Contains(404), 1);
  size = 50;
  EXPECT_EQ(list.Take(position, size), 0);
}

TEST(FreeListTest, AdjacentRunsMergeOnAddAndAfterManyTakes) {
  ScopedTestFolder folder;
  CFreeList list;
  list.Open(folder.Path().c_str(), "s");
  list.Add(10, 2);
  list.Add(12, 3);  // joins the last run
  EXPECT_EQ(list.GetCount(), 1);
  list.Add(30, 1);
  list.Add(15, 15);  // adjacent to 10..14, but not to the last run
  list.Add(1000, 20000);
  EXPECT_EQ(list.GetCount(), 4);
  uint64_t position = 0;
  for (int i = 0; i < 4098; i++) {
    uint32_t size = 1;
    ASSERT_EQ(list.Take(position, size), 1);
  }
  // The exact run 30 went first; after 4097 operations the runs were sorted and merged.
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetRecord(0).position, 10u);
  EXPECT_EQ(list.GetRecord(0).size, 20u);
}

TEST(FreeListTest, TheFileNeverListsAHandedOutRun) {
  ScopedTestFolder folder;
  {
    CFreeList list;
    list.Open(folder.Path().c_str(), "s");
    list.Add(100, 5);
    list.Add(300, 7);
    ASSERT_TRUE(list.Save());
    uint64_t position = 0;
    uint32_t size = 5;
    ASSERT_EQ(list.Take(position, size), 1);
    // No Save: the destructor does not save, yet the file already lost the run.
  }
  const std::string path = folder.Join("sfree.dat");
  EXPECT_EQ(PythonStructDump(path, {{"<IIIQ", 0}}), std::vector<std::string>{"1 7 0 300"});
  EXPECT_EQ(ReadTestFile(path).size(), 4u + 16u);
  CFreeList reopened;
  reopened.Open(folder.Path().c_str(), "s");
  EXPECT_EQ(reopened.Contains(100), 0);
  EXPECT_EQ(reopened.Contains(300), 1);
}

}  // namespace
