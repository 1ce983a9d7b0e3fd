// Tests of CHashIndex: key folding, duplicates, case-sensitive tables, ownership, growth
// failure and the memory estimate.
#include "shared/base/hash/hash_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/hash/named_item.h"
#include "shared/base/testing/realloc_failure.h"

namespace {

// Counts destructor runs through a counter the test owns, which shows whether the table deleted an
// item or only forgot it. The table deletes through CNamedItem*, so the count relies on the
// virtual destructor, and the counter must outlive the item.
struct CountedItem : CNamedItem {
  CountedItem(const char* itemKey, int* deathCounter) : CNamedItem(itemKey, nullptr),
                                                        deaths(deathCounter) {}
  ~CountedItem() override { ++*deaths; }
  int* deaths;
};

using Index = CHashIndex<CNamedItem>;

// Bucket counts 1 (every key collides), 4 and 1024.
class HashIndexTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // The table owns the new item from here on. The returned pointer is for comparisons, and for
  // deleting only after RemoveFromBucket has handed the item back.
  CNamedItem* Add(Index& index, const char* key, void* value = nullptr) {
    CNamedItem* item = new CNamedItem(key, value);
    index.AddToBucket(item);
    return item;
  }
};

TEST_P(HashIndexTest, CaseInsensitiveTableFoldsStoredKeys) {
  Index index(GetParam());
  CNamedItem* item = Add(index, "MixedKey");
  EXPECT_STREQ(item->key, "mixedkey");
  EXPECT_EQ(index.Find("MIXEDKEY"), item);
  EXPECT_EQ(index.Find("mixedkey"), item);
  // One character shorter and one longer than the stored key. With one bucket these probe the same
  // list as the stored key, so the hash and key comparison has to reject them, not the bucket
  // choice.
  EXPECT_EQ(index.Find("MixedKe"), nullptr);
  EXPECT_EQ(index.Find("MixedKeys"), nullptr);
  EXPECT_EQ(index.Find("never added"), nullptr);
  EXPECT_EQ(index.Find(""), nullptr);
  EXPECT_EQ(index.Find(nullptr), nullptr);
  EXPECT_EQ(index.RemoveFromBucket("MIXEDkey"), item);
  EXPECT_EQ(index.Find("mixedkey"), nullptr);
  delete item;
}

TEST_P(HashIndexTest, DuplicateKeysFindTheNewestAndRemoveTheOldest) {
  Index index(GetParam());
  int first = 1, second = 2;
  // In the one-bucket run this item takes slot 0 and the two duplicates slots 1 and 2. Removing
  // the older one is then a removal from the middle: RemoveAt(1) moves the newer one down to slot
  // 1, where the next Find must still meet it.
  Add(index, "other");
  CNamedItem* older = Add(index, "Dup", &first);
  CNamedItem* newer = Add(index, "DUP", &second);
  EXPECT_EQ(index.Find("dup"), newer);
  CNamedItem* removed = index.RemoveFromBucket("dup");
  EXPECT_EQ(removed, older);
  EXPECT_EQ(index.Find("dup"), newer);
  delete removed;
  removed = index.RemoveFromBucket("dup");
  EXPECT_EQ(removed, newer);
  EXPECT_EQ(index.Find("dup"), nullptr);
  EXPECT_EQ(index.RemoveFromBucket("dup"), nullptr);
  EXPECT_EQ(index.RemoveFromBucket(nullptr), nullptr);
  EXPECT_EQ(index.RemoveFromBucket(""), nullptr);
  EXPECT_NE(index.Find("OTHER"), nullptr);
  delete removed;
}

// Keys that differ only in case are different keys in a case-sensitive table, also when
// they share a bucket (always so with one bucket).
TEST_P(HashIndexTest, CaseSensitiveTableTellsCaseVariantsApart) {
  Index index(GetParam());
  // Set before the first add, because AddToBucket folds and hashes by this flag. Changed later, it
  // would make lookups compute other hashes than the ones stored.
  index.caseSensitive = 1;
  CNamedItem* upper = Add(index, "Token");
  CNamedItem* lower = Add(index, "token");
  EXPECT_STREQ(upper->key, "Token");  // stored as given
  EXPECT_EQ(index.Find("Token"), upper);
  EXPECT_EQ(index.Find("token"), lower);
  EXPECT_EQ(index.Find("TOKEN"), nullptr);
  EXPECT_EQ(index.RemoveFromBucket("TOKEN"), nullptr);
  EXPECT_EQ(index.RemoveFromBucket("token"), lower);
  EXPECT_EQ(index.Find("token"), nullptr);
  EXPECT_EQ(index.Find("Token"), upper);
  delete lower;
}

INSTANTIATE_TEST_SUITE_P(BucketCounts, HashIndexTest, ::testing::Values(1, 4, 1024));

TEST(HashIndexOwnershipTest, ItemsAreDeletedByTheTableUnlessCleared) {
  int deaths = 0;
  {
    Index index(8);
    index.AddToBucket(new CountedItem("a", &deaths));
    index.AddToBucket(new CountedItem("b", &deaths));
    index.DeleteAllInBuckets();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(index.Find("a"), nullptr);

    // The emptied buckets take new items.
    CountedItem kept("c", &deaths);
    // This item lives on the stack, so ClearBuckets has to take it out before the scope ends;
    // otherwise the table's destructor would call delete on it.
    index.AddToBucket(&kept);
    EXPECT_EQ(index.Find("C"), &kept);
    index.ClearBuckets();
    EXPECT_EQ(index.Find("c"), nullptr);
    EXPECT_EQ(deaths, 2);

    index.AddToBucket(new CountedItem("d", &deaths));
    index.AddToBucket(new CountedItem("e", &deaths));
  }
  EXPECT_EQ(deaths, 5);  // c going out of scope, then d and e by the table
}

TEST(HashIndexOwnershipTest, ItemWithoutKeyIsNotAdded) {
  Index index(4);
  CNamedItem keyless(nullptr, nullptr);
  index.AddToBucket(&keyless);
  for (int32_t bucket = 0; bucket < index.GetBucketCount(); bucket++) {
    // Null, not merely an empty list: the key check comes before the bucket is created.
    EXPECT_EQ(index.GetBucket(bucket), nullptr);
  }
}

TEST(HashIndexOwnershipTest, WalkingTheBucketsVisitsEveryItem) {
  Index index(4);
  const std::vector<std::string> keys{"alpha", "beta", "gamma", "delta", "beta"};
  for (const std::string& key : keys) {
    index.AddToBucket(new CNamedItem(key.c_str(), nullptr));
  }
  std::vector<std::string> seen;
  for (int32_t bucket = 0; bucket < index.GetBucketCount(); bucket++) {
    const Index::Bucket* list = index.GetBucket(bucket);
    for (int32_t slot = 0; list != nullptr && slot < list->count; slot++) {
      // The arguments must match the table: case-insensitive, 4 buckets. HashKeyText takes the
      // remainder by division while the table uses CBucketModulo, so this also checks that the two
      // agree.
      EXPECT_EQ(HashKeyText(list->GetItem(slot)->key, false, 4), bucket);
      seen.push_back(list->GetItem(slot)->key);
    }
  }
  // The walk order follows the hashes, so the keys are sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta", "beta", "delta", "gamma"}));
  EXPECT_EQ(index.GetBucket(-1), nullptr);
  EXPECT_EQ(index.GetBucket(4), nullptr);
}

// A bucket list that cannot grow drops the item; the item stays the caller's. A bucket's
// first two slots live inside it and the next two are its first heap block, so its fifth
// entry is the first that reallocates.
TEST(HashIndexOwnershipTest, FailedBucketGrowthDropsTheItem) {
  Index index(1);
  CNamedItem* filler[4];
  for (int n = 0; n < 4; n++) {
    std::string key = "filler" + std::to_string(n);
    filler[n] = new CNamedItem(key.c_str(), nullptr);
    index.AddToBucket(filler[n]);
  }
  CNamedItem item("key", nullptr);
  {
    // Limited to this block, since the second add of the same item below needs a realloc that
    // succeeds.
    ScopedReallocFailure failure;
    index.AddToBucket(&item);
    EXPECT_EQ(failure.Refused(), 1);
  }
  EXPECT_EQ(index.Find("key"), nullptr);
  // A failed realloc leaves the old block valid, and Grow changes items and capacity only after
  // success, so the four fillers stay findable.
  EXPECT_EQ(index.Find("filler3"), filler[3]);
  index.AddToBucket(&item);
  EXPECT_EQ(index.Find("key"), &item);
  // Takes the stack item out before the table is destroyed; the fillers are left for the table to
  // delete.
  EXPECT_EQ(index.RemoveFromBucket("key"), &item);
}

// One bucket holding many items grows past its inline slots and keeps insertion order
// through removals.
TEST(HashIndexOwnershipTest, CrowdedBucketKeepsEveryItemInOrder) {
  Index index(1);
  for (int n = 0; n < 100; n++) {
    index.AddToBucket(new CNamedItem(("Key" + std::to_string(n)).c_str(), nullptr));
  }
  // Removes 0, 3, ... 99, which is 34 items, and leaves 66. The upper-case keys match because
  // lookups fold case.
  for (int n = 0; n < 100; n += 3) delete index.RemoveFromBucket(("KEY" + std::to_string(n)).c_str());
  const Index::Bucket* bucket = index.GetBucket(0);
  ASSERT_NE(bucket, nullptr);
  ASSERT_EQ(bucket->count, 66);
  int previous = -1;
  for (int32_t slot = 0; slot < bucket->count; slot++) {
    // Skips the three letters of the stored "key" to read the number behind them.
    int number = std::stoi(bucket->GetItem(slot)->key + 3);
    EXPECT_GT(number, previous);
    EXPECT_NE(number % 3, 0);
    EXPECT_EQ(index.Find(("key" + std::to_string(number)).c_str()), bucket->GetItem(slot));
    previous = number;
  }
}

TEST(HashIndexOwnershipTest, MemoryUseEstimate) {
  Index index(8);
  EXPECT_EQ(index.MemoryUse(), 28 * 8 + 16);
  index.AddToBucket(new CNamedItem("ab", nullptr));
  index.AddToBucket(new CNamedItem("cde", nullptr));
  // 240 for the empty table, then 15 and 16 for keys of 2 and 3 characters: 271.
  EXPECT_EQ(index.MemoryUse(), 28 * 8 + 16 + (2 + 13) + (3 + 13));
}

TEST(HashIndexOwnershipTest, NonPositiveBucketCountActsAsOne) {
  // The count is raised to 1, so there is one list and every hash maps to bucket 0.
  Index index(0);
  EXPECT_EQ(index.GetBucketCount(), 1);
  CNamedItem* item = new CNamedItem("x", nullptr);
  index.AddToBucket(item);
  EXPECT_EQ(index.Find("X"), item);
}

}  // namespace
