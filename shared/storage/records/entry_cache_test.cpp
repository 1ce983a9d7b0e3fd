// Tests of CEntryCache: ordering, lookups, merging with and without growth, eviction,
// ageing, flushing around pinned entries, and write failures that keep entries dirty.
#include "shared/storage/records/entry_cache.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "shared/storage/records/entry.h"

namespace {

// Records what the cache asks to write; can be told to fail writes or commits.
class RecordingWriter : public CEntryWriter<CKeyEntry> {
 public:
  // A clean entry answers success without being recorded, so `written` lists real writes only. The
  // failure check comes before the recording and before `dirty` is cleared, so a refused write
  // leaves no trace in the list and the entry still dirty.
  int32_t WriteEntryAt(uint64_t position, CKeyEntry* entry) override {
    if (!entry->dirty) return 0;
    if (failWrites) return -1;
    written.push_back(position);
    entry->dirty = 0;
    return 0;
  }
  // Fails independently of WriteEntryAt, which lets a test have entries accepted and marked clean
  // first and lost afterwards.
  bool CommitWrites() override { return !failCommits; }

  std::vector<uint64_t> written;
  bool failWrites = false;
  bool failCommits = false;
};

// GoogleTest builds a fresh fixture for each test, so no entries or recorded writes carry over.
// Each test calls Init itself because the limits and the writer differ.
class EntryCacheTest : public ::testing::Test {
 protected:
  // Position and use count are set before Add, because the cache finds and orders entries by
  // position.
  CKeyEntry* AddAt(uint64_t position, uint32_t use = 0) {
    CKeyEntry* entry = cache.NewEntry();
    entry->position = position;
    entry->useCount = use;
    cache.Add(entry, true);
    return entry;
  }

  // Declared before the cache so that it is destroyed after it: the cache is given this object's
  // address in Init.
  RecordingWriter writer;
  CEntryCache<CKeyEntry> cache;
};

TEST_F(EntryCacheTest, AddingACachedEntryAgainChangesNothing) {
  cache.Init(&writer, false, 100, 1 << 20);
  CKeyEntry* entry = AddAt(5);
  EXPECT_EQ(cache.GetBytes(), 72u);
  EXPECT_EQ(cache.Add(entry, true), 0);
  // The same total as after the first Add: a repeated entry is not charged twice.
  EXPECT_EQ(cache.GetBytes(), 72u);
  EXPECT_EQ(cache.GetPendingCount(), 1u);
  EXPECT_FALSE(cache.NeedsFlush());  // nothing merged yet
}

TEST_F(EntryCacheTest, OutOfOrderArrivalsAreFoundBeforeAndAfterMerging) {
  cache.Init(&writer, false, 100, 1 << 20);
  for (uint64_t position : {30u, 10u, 20u}) AddAt(position);
  EXPECT_EQ(cache.Find(10)->position, 10u);
  EXPECT_EQ(cache.Find(0), nullptr);
  cache.MergePending(false);
  for (uint64_t position : {5u, 25u}) {
    CKeyEntry* entry = cache.NewEntry();
    entry->position = position;
    cache.Add(entry, false);
  }
  EXPECT_TRUE(cache.MergePending(false));  // 5 and 25 arrive after 30: order broke
  for (uint64_t position : {5u, 10u, 20u, 25u, 30u}) {
    ASSERT_NE(cache.Find(position), nullptr) << position;
  }
  // The count starts at 0. The lookup before the first merge, the one in the loop above and the
  // one in this line make 3.
  EXPECT_EQ(cache.Find(10)->useCount, 3u);  // each hit counts
}

TEST_F(EntryCacheTest, MergingGrowsWhenAskedAndEvictsOtherwise) {
  CEntryCache<CKeyEntry> growing;
  growing.Init(&writer, true, 20, 1 << 20);
  for (uint64_t position = 1; position <= 60; position++) {
    CKeyEntry* entry = growing.NewEntry();
    entry->position = position;
    growing.Add(entry, true);
  }
  growing.MergePending(true);
  EXPECT_EQ(growing.GetOrderedCount(), 60u);
  // Growing makes room for all 60, so nothing has to be evicted and the shared writer starts the
  // second half with an empty list.
  EXPECT_TRUE(writer.written.empty());

  cache.Init(&writer, false, 20, 1 << 20);
  for (uint64_t position = 1; position <= 60; position++) AddAt(position);
  cache.MergePending(true);
  // Each full merge evicted (and wrote) what was there; the array never outgrew 20.
  EXPECT_EQ(cache.GetOrderedCount(), 20u);
  // 60 entries added less the 20 still held leaves 40, each written once on its way out.
  EXPECT_EQ(writer.written.size(), 40u);
}

TEST_F(EntryCacheTest, EvictingASingleEntryWritesAndDropsIt) {
  cache.Init(&writer, false, 100, 1 << 20);
  AddAt(7);
  cache.MergePending(true);
  cache.Evict(nullptr, 200);
  EXPECT_EQ(cache.GetOrderedCount(), 0u);
  EXPECT_EQ(writer.written, std::vector<uint64_t>{7});
  EXPECT_EQ(cache.GetBytes(), 0u);
}

TEST_F(EntryCacheTest, FlushKeepsExactlyThePinnedEntries) {
  cache.Init(&writer, false, 100, 1 << 20);
  AddAt(3);
  CKeyEntry* pinned = AddAt(1);
  AddAt(2);
  pinned->pinCount = 1;
  EXPECT_TRUE(cache.Flush());
  // Added as 3, 1, 2 but written by ascending position. The pinned entry is written like the
  // others; the pin only keeps it in the cache.
  EXPECT_EQ(writer.written, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(cache.GetOrderedCount(), 1u);
  EXPECT_EQ(cache.Find(1), pinned);
  pinned->pinCount = 0;
}

TEST_F(EntryCacheTest, TrimDropsRarelyUsedEntriesAndAgesTheRest) {
  struct Case {
    bool halve;
    uint32_t use;
    bool stays;
    uint32_t after;
  };
  // With a minimum use of 2, a count of 1 is dropped, while 10 ends at 6 with or without halving.
  // The last case starts at 3 and ends at 0 yet stays, so a count that ageing brings to 0 does not
  // by itself remove the entry.
  for (Case c : {Case{true, 1, false, 0}, Case{true, 10, true, 6}, Case{false, 10, true, 6},
                 Case{false, 3, true, 0}}) {
    // A new cache per case keeps position 4 from colliding with the entry of the case before.
    CEntryCache<CKeyEntry> aged;
    aged.Init(&writer, false, 100, 1 << 20);
    CKeyEntry* entry = aged.NewEntry();
    entry->position = 4;
    entry->useCount = c.use;
    aged.Add(entry, true);
    aged.MergePending(true);
    aged.Trim(2, 0, c.halve);
    CKeyEntry* found = aged.Find(4);
    ASSERT_EQ(found != nullptr, c.stays) << c.use;
    if (found != nullptr) {
      EXPECT_EQ(found->useCount, c.after + 1);  // Find counted one more
    }
  }
}

TEST_F(EntryCacheTest, FailedWritesKeepEntriesCachedAndDirty) {
  cache.Init(&writer, false, 100, 1 << 20);
  AddAt(1);
  AddAt(2);
  writer.failWrites = true;
  EXPECT_FALSE(cache.Flush());
  EXPECT_EQ(cache.GetOrderedCount(), 2u);
  cache.Evict(nullptr, 500);
  // Both entries have a use count of 0, far below the minimum of 100, so only their failed writes
  // keep them here.
  cache.Trim(100, 5, true);
  EXPECT_EQ(cache.GetOrderedCount(), 2u);

  writer.failWrites = false;
  writer.failCommits = true;  // written into the buffer, then lost on the way to disk
  EXPECT_FALSE(cache.Flush());
  EXPECT_EQ(cache.GetOrderedCount(), 2u);
  // The writer had already cleared the flag when it accepted the entry, so the cache has to set it
  // again once the commit fails. Otherwise the next flush would skip the entry and its bytes would
  // be lost.
  EXPECT_EQ(cache.Find(1)->dirty, 1);

  writer.failCommits = false;
  // The attempt with the failed commit was recorded too; clearing the list leaves only the retry
  // to check.
  writer.written.clear();
  EXPECT_TRUE(cache.Flush());
  EXPECT_EQ(writer.written, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(cache.GetOrderedCount(), 0u);
}

TEST_F(EntryCacheTest, ReleasedEntriesAreReusedFromThePool) {
  cache.Init(&writer, false, 10, 1 << 20);
  cache.EnablePool(true);
  CKeyEntry* entry = cache.NewEntry();
  entry->key = 99;
  cache.Release(entry);
  EXPECT_EQ(cache.GetPoolCount(), 1);
  CKeyEntry* again = cache.NewEntry();
  EXPECT_EQ(again, entry);
  EXPECT_EQ(again->key, 0u);  // reset on the way into the pool
  // The entry has left the pool and was never added to the cache, so the test owns it.
  delete again;
}

}  // namespace

TEST_F(EntryCacheTest, PriorityModeCommitShedsTheLowestPrioritiesAndKeepsPinnedOnes) {
  cache.Init(&writer, false, 100, 1 << 20);
  cache.SetPriorityMode(6, 1 << 20);
  std::vector<CKeyEntry*> entries;
  for (uint64_t position = 1; position <= 8; position++) {
    // Use counts run from 99 down to 92 while priorities rise from 10 to 80. Shedding by use count
    // would therefore take position 8 first and fail the check below.
    CKeyEntry* entry = AddAt(position, /*use=*/100 - static_cast<uint32_t>(position));  // use counts play no part
    entry->priority = static_cast<uint32_t>(position) * 10;
    entries.push_back(entry);
  }
  entries[0]->pinCount = 1;  // the lowest priority, but held
  // Mode 0 writes and keeps everything.
  EXPECT_TRUE(cache.Commit(0, 3));
  EXPECT_EQ(writer.written.size(), 8u);
  EXPECT_EQ(cache.GetOrderedCount(), 8u);
  // Mode 1: at least one goes, and more until the entry target (6) is met; the pinned
  // entry stays although it ranks lowest.
  EXPECT_TRUE(cache.Commit(1, 1));
  std::set<uint64_t> left;
  for (uint64_t position = 1; position <= 8; position++) {
    if (cache.Find(position) != nullptr) left.insert(position);
  }
  // Going from 8 to 6 sheds two. Position 1 is pinned, so the next lowest priorities, 20 and 30,
  // go: positions 2 and 3.
  EXPECT_EQ(left, (std::set<uint64_t>{1, 4, 5, 6, 7, 8}));
  entries[0]->pinCount = 0;
}

TEST_F(EntryCacheTest, ForgetLetsPinnedEntriesGoToTheirHolders) {
  cache.Init(nullptr, false, 100, 1 << 20);
  CKeyEntry* held = AddAt(3);
  AddAt(7);
  held->pinCount = 1;
  cache.Forget();
  EXPECT_EQ(cache.Find(3), nullptr);
  EXPECT_EQ(cache.Find(7), nullptr);
  EXPECT_EQ(cache.GetBytes(), 0u);
  EXPECT_EQ(held->cached, 0);  // the holder gives it back
  held->pinCount = 0;
  // Forget took the entry out of the cache while it was pinned, so handing it back is left to the
  // holder, after the pin is dropped.
  cache.Release(held);
}

TEST_F(EntryCacheTest, RepositionKeepsBinarySearchesRight) {
  cache.Init(&writer, false, 100, 1 << 20);
  for (uint64_t position : {10u, 20u, 30u, 40u}) AddAt(position);
  cache.MergePending(true);
  CKeyEntry* moved = cache.Find(20);
  // Overwriting the position in place would leave the order 10, 50, 30, 40, and a binary search
  // could then miss entries that are present. The entry has to move behind 40 as well.
  cache.Reposition(moved, 50);
  for (uint64_t position : {10u, 30u, 40u, 50u}) EXPECT_NE(cache.Find(position), nullptr) << position;
  EXPECT_EQ(cache.Find(20), nullptr);
  EXPECT_EQ(cache.Find(50), moved);
  EXPECT_EQ(moved->dirty, 1);
}
