// Tests of link lists and the link table: growth steps, edits, chains of long lists,
// relocation through both kinds of free places, and a free table that never lists a
// place in use after a restart.
#include "shared/storage/records/link_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "shared/storage/records/testing/record_test_support.h"

namespace {

// Checks link lists in memory, then the link table through real files in a temporary folder. The
// table tests store lists, flush, and open a second table on the same folder, so they see what
// reached the disk and not what a cache still holds. An empty "tfl.dat" written before opening
// switches a table to free-table mode; without it the store's free list is used. One test ends a
// child process abruptly to check the file without any destructor having run.
TEST(LinkListTest, LimitedGrowthStepsAndItsEnd) {
  CLinkList list;
  std::vector<uint32_t> grewAt;
  int32_t result = 0;
  uint64_t link = 1;
  for (; link <= 300; link++) {
    result = list.Add(link, 6, true);
    if (result == kLinkListGrew) grewAt.push_back(static_cast<uint32_t>(link));
    if (result == kLinkListFull) break;
  }
  // A growth shows at the link one past the old capacity: 6, 18, 54, 118, 182 and 246. The loop
  // then stops at 283, the first link refused.
  EXPECT_EQ(grewAt, (std::vector<uint32_t>{7, 19, 55, 119, 183, 247}));
  EXPECT_EQ(link, 283u);
  EXPECT_EQ(list.capacity, 282u);
  EXPECT_EQ(list.count, 282u);

  CLinkList unlimited;
  EXPECT_TRUE(unlimited.Grow(100, 6, false));
  EXPECT_EQ(unlimited.capacity, 128u);
  EXPECT_FALSE(unlimited.Grow(65500, 6, false));  // would not fit the stored 16 bits
  uint32_t added = 0;
  std::vector<uint64_t> many(70000, 5);
  // The refused growth leaves the capacity at 128, and the list is still empty, so exactly 128
  // links go in.
  EXPECT_EQ(unlimited.AddMany(70000, many.data(), added, 6, true), kLinkListFull);
  EXPECT_EQ(added, 128u);
}

TEST(LinkListTest, RemoveAndTheZeroLink) {
  CLinkList list;
  list.Add(5, 6, true);
  list.Add(6, 6, true);
  // Cleared by hand so that the next checks show whether the call itself marks the list as
  // changed.
  list.dirty = 0;
  EXPECT_EQ(list.Remove(9), 1);
  EXPECT_EQ(list.dirty, 0);
  EXPECT_EQ(list.Remove(5), 0);
  EXPECT_EQ(list.count, 1u);
  EXPECT_EQ(list.links[0], 6u);
  list.dirty = 0;
  EXPECT_EQ(list.Add(0, 6, true), 0);
  EXPECT_EQ(list.dirty, 0);
}

class LinkTableTest : public ::testing::Test {
 protected:
  std::unique_ptr<CLinkTable> OpenTable() {
    auto table = std::make_unique<CLinkTable>();
    table->Open(folder.Path().c_str(), "t", 100000000, 0, 1000, 0x100000);
    return table;
  }
  static CLinkList* ListOf(CLinkTable& table, uint64_t first, uint64_t count) {
    CLinkList* list = table.NewList();
    // Unlimited growth gives the first link a capacity of 64, which is why some tests set a
    // smaller capacity afterwards.
    for (uint64_t link = first; link < first + count; link++) list->Add(link, 6, false);
    return list;
  }

  ScopedTestFolder folder;
};

TEST_F(LinkTableTest, LongListsBecomeChainsNewestFirst) {
  auto table = OpenTable();
  CLinkList* list = ListOf(*table, 1, 600);
  // No list is stored at 777; it only marks the end of the chain, and the loop below must arrive
  // there.
  list->next = 777;
  bool notFull = false;
  // Links 1 to 282 go into the first block, which keeps next 777, and 283 to 564 into the second.
  // The remaining 36 stay in the list, which becomes the head.
  const uint64_t head = table->SplitLongList(list, notFull);
  EXPECT_TRUE(notFull);
  ASSERT_TRUE(table->Flush());
  // The new table opens before the assignment destroys the old one, so the flush above has to come
  // first.
  table = OpenTable();
  std::vector<uint32_t> counts;
  std::vector<uint64_t> firstLinks;
  uint64_t position = head;
  CLinkList* block = nullptr;
  while (position != 777 && table->LoadList(position, block) == 0) {
    counts.push_back(block->count);
    firstLinks.push_back(block->links[0]);
    position = block->next;
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{36, 282, 282}));
  EXPECT_EQ(firstLinks, (std::vector<uint64_t>{565, 283, 1}));
  EXPECT_EQ(position, 777u);
}

TEST_F(LinkTableTest, MovedListsLeaveTheirPlaceForTheNextList) {
  for (bool withFreeTable : {false, true}) {
    SCOPED_TRACE(withFreeTable);
    std::filesystem::remove_all(folder.Path());
    std::filesystem::create_directories(folder.Path());
    if (withFreeTable) WriteTestFile(folder.Join("tfl.dat"), "");
    auto table = OpenTable();
    EXPECT_EQ(table->InFreeTableMode(), withFreeTable);
    CLinkList* list = ListOf(*table, 1, 5);
    list->capacity = 6;  // a fresh list as callers make it
    list->Reserve(6);
    const uint64_t first = table->StoreList(list, true);
    // Noted before the list grows, since Add changes the capacity and Relocate can change the
    // rest.
    const uint32_t oldCapacity = list->capacity;
    const uint32_t oldFootprint = list->Footprint();
    const uint32_t oldBlocks = list->allocatedBlocks;
    list->Add(6, 6, true);
    // The seventh link exceeds capacity 6 and raises it to 18, so the stored size goes from 60 to
    // 156 bytes.
    ASSERT_EQ(list->Add(7, 6, true), kLinkListGrew);
    const uint64_t moved = table->Relocate(list, oldCapacity, oldFootprint, oldBlocks, true);
    EXPECT_NE(moved, first);
    CLinkList* next = ListOf(*table, 100, 3);
    next->capacity = 6;
    next->Reserve(6);
    EXPECT_EQ(table->StoreList(next, true), first);  // the freed place is used again
    ASSERT_TRUE(table->Flush());
    table = OpenTable();
    CLinkList* back = nullptr;
    ASSERT_EQ(table->LoadList(moved, back), 0);
    EXPECT_EQ(back->count, 7u);
    ASSERT_EQ(table->GetList(first, back), 0);
    EXPECT_EQ(back->links[0], 100u);
    EXPECT_EQ(table->GetList(0, back), -1);
  }
}

TEST_F(LinkTableTest, TheFreeTableNeverListsAPlaceInUseAfterARestart) {
  WriteTestFile(folder.Join("tfl.dat"), "");
  ASSERT_TRUE(RunInChildProcess([&] {
    auto table = OpenTable();
    // Twelve places freed and saved, then one taken by a new list; then the process
    // ends without closing anything.
    for (uint64_t i = 1; i <= 12; i++) table->FreeSpace(6, 1000 * i, 0);
    if (!table->Flush()) return false;
    CLinkList* list = table->NewList();
    list->Add(42, 6, true);
    const uint64_t position = table->StoreList(list, true);
    // _exit runs no destructors, so the file holds only what the flush and StoreList wrote. All
    // twelve places fit exactly, and the scan from the end takes the last, 12000.
    _exit(position == 12000 ? 0 : 1);
  }));
  EXPECT_EQ(PythonStructDump(folder.Join("tfl.dat"), {{"<IIQ", 0}, {"<IIQ", 16 * 10}}),
            (std::vector<std::string>{"6 0 1000", "6 0 11000"}));
  EXPECT_EQ(ReadTestFile(folder.Join("tfl.dat")).size(), 11u * 16);
  auto table = OpenTable();
  EXPECT_EQ(table->GetFreeTableCount(), 11);
}

TEST_F(LinkTableTest, DamagedFreeTableIsEmptiedAndListsFailCleanly) {
  // A place beyond the table, a sound place, and half a record.
  WriteTestFile(folder.Join("tfl.dat"), std::string(16, '\1') +
                                            std::string("\6\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\0", 16) +
                                            std::string(5, '\1'));
  auto table = OpenTable();
  EXPECT_TRUE(table->InFreeTableMode());
  // Two whole records are read, but the first has a position beyond the table's capacity and is
  // dropped.
  EXPECT_EQ(table->GetFreeTableCount(), 1);
  CLinkList* list = ListOf(*table, 1, 3);
  // The only place has room for 6, so the list takes it and its capacity becomes 6.
  list->capacity = 3;
  const uint64_t position = table->StoreList(list, true);
  EXPECT_EQ(position, 0x40u);
  ASSERT_TRUE(table->Flush());
  EXPECT_EQ(ReadTestFile(folder.Join("tfl.dat")).size(), 0u);
  // Closed before the data file is edited, so that the old table cannot write to it later.
  table.reset();
  // A stored count above the stored capacity is refused.
  const std::string data = folder.Join("tltentrydata0000.bid");
  std::string bytes = ReadTestFile(data);
  // Position 64 starts at byte 2016, as positions count from 1 in blocks of 32 bytes. Byte 10 is
  // the low byte of the count; 9 exceeds the capacity of 6.
  const size_t at = static_cast<size_t>(position - 1) * 32;
  bytes[at + 10] = 9;
  WriteTestFile(data, bytes);
  table = OpenTable();
  CLinkList* back = nullptr;
  EXPECT_EQ(table->LoadList(position, back), -1);
}

}  // namespace
