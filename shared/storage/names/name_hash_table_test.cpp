// Tests of CNameHashTable: case folding, duplicates, reset and destroy, ownership of
// items the table cannot store, and walking the buckets.
#include "shared/storage/names/name_hash_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Checks the name table through lookups, walks over its buckets and a counter of deleted items.
// CountedItem raises the caller's counter in its destructor, so a test can tell deletion from mere
// forgetting; the counter must outlive the item. RefusingTable drives the path where an add fails,
// and AllNames shows what the buckets really hold. The parameterised tests run with 1, 7 and 1024
// buckets, so they cover names that all share one bucket as well as names that can spread out.
struct CountedItem : CNamedItem {
  CountedItem(const char* name, int* deathCounter) : CNamedItem(name, nullptr), deaths(deathCounter) {}
  ~CountedItem() override { ++*deaths; }
  int* deaths;
};

// A table whose buckets refuse every item, as when a bucket list cannot grow.
struct RefusingTable : CNameHashTable {
  RefusingTable() : CNameHashTable(4) {}
  // Leaves the bucket without the item, so the check that Add makes afterwards fails and Add
  // answers null.
  void AddToBucket(CNamedItem*) override {}
};

// Gathers the keys in a set, so comparisons do not depend on bucket order; duplicate names show up
// once.
std::set<std::string> AllNames(const CNameHashTable& table) {
  std::set<std::string> names;
  for (int32_t index = 0; index < table.GetBucketCount(); ++index) {
    const auto* bucket = table.GetBucket(index);
    // A bucket without a list is null and is skipped as empty.
    for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; ++slot) {
      names.insert(bucket->GetItem(slot)->key);
    }
  }
  return names;
}

class NameHashTableTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(NameHashTableTest, FindsNamesIgnoringCaseAndStoresThemLowerCase) {
  CNameHashTable table(GetParam());
  int value = 7;
  CNamedItem* item = table.AddNameValue("Content-Type", &value);
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->key, "content-type");
  EXPECT_EQ(table.Find("CONTENT-TYPE"), item);
  EXPECT_EQ(table.Find("content-type")->GetValue(), &value);
  // One character short of the stored name: a prefix must not match.
  EXPECT_EQ(table.Find("Content-Typ"), nullptr);
  EXPECT_EQ(table.Find(""), nullptr);
  EXPECT_EQ(table.Find(nullptr), nullptr);
  EXPECT_EQ(table.AddName(nullptr), nullptr);
  // The failed lookups and the null name above must have added nothing.
  EXPECT_EQ(AllNames(table), std::set<std::string>{"content-type"});
}

// With one bucket, "other" lies behind both words in the same list, so Find has to go by name and
// cannot just take the last item.
TEST_P(NameHashTableTest, DuplicatesFindTheNewestAndRemoveTheOldest) {
  CNameHashTable table(GetParam());
  CNamedItem* first = table.AddName("Word");
  CNamedItem* second = table.AddName("WORD");
  table.AddName("other");
  EXPECT_EQ(table.Find("word"), second);
  // RemoveFromBucket hands the item over, so the unique_ptr has to delete it.
  std::unique_ptr<CNamedItem> removed(table.RemoveFromBucket("Word"));
  EXPECT_EQ(removed.get(), first);
  EXPECT_EQ(table.Find("word"), second);
  removed.reset(table.RemoveFromBucket("word"));
  EXPECT_EQ(removed.get(), second);
  EXPECT_EQ(table.Find("word"), nullptr);
  EXPECT_NE(table.Find("OTHER"), nullptr);
}

TEST_P(NameHashTableTest, ResetAndDestroyDeleteItemsAndLeaveAUsableTable) {
  CNameHashTable table(GetParam());
  int deaths = 0;
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_NE(table.Add(std::make_unique<CountedItem>(name, &deaths)), nullptr);
  }
  table.ResetAll();
  EXPECT_EQ(deaths, 3);
  EXPECT_EQ(table.Find("a"), nullptr);
  EXPECT_TRUE(AllNames(table).empty());

  table.AddName("again");
  // Only "d" is counted; "again" is a plain item, so Destroy takes the counter from 3 to 4.
  table.Add(std::make_unique<CountedItem>("d", &deaths));
  EXPECT_NE(table.Find("AGAIN"), nullptr);
  table.Destroy();
  EXPECT_EQ(deaths, 4);
  EXPECT_EQ(table.Find("again"), nullptr);
  for (int32_t index = 0; index < table.GetBucketCount(); ++index) {
    EXPECT_EQ(table.GetBucket(index), nullptr);
  }
  // An add after Destroy has to work with the bucket lists gone.
  EXPECT_NE(table.AddName("after"), nullptr);
  EXPECT_NE(table.Find("after"), nullptr);
}

TEST_P(NameHashTableTest, ClearBucketsForgetsItemsWithoutDeletingThem) {
  int deaths = 0;
  // Lives on the stack and outside the table's scope, so the table must forget it before its own
  // destructor runs. The counter is read while the item is still alive, so 0 proves that nobody
  // destroyed it.
  CountedItem kept("kept", &deaths);
  {
    CNameHashTable table(GetParam());
    table.AddToBucket(&kept);
    table.ClearBuckets();
    EXPECT_EQ(table.Find("kept"), nullptr);
  }
  EXPECT_EQ(deaths, 0);
}

INSTANTIATE_TEST_SUITE_P(BucketCounts, NameHashTableTest, ::testing::Values(1, 7, 1024));

TEST(NameHashTable, ItemsTheTableCannotStoreAreDeleted) {
  int deaths = 0;
  RefusingTable refusing;
  EXPECT_EQ(refusing.Add(std::make_unique<CountedItem>("x", &deaths)), nullptr);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(refusing.AddName("y"), nullptr);  // and no leak (ASan)

  CNameHashTable table(4);
  // An item without a name is turned away before it reaches a bucket, yet Add has already taken
  // ownership and deletes it.
  EXPECT_EQ(table.Add(std::make_unique<CountedItem>(nullptr, &deaths)), nullptr);
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(table.Add(nullptr), nullptr);
}

TEST(NameHashTable, CaseSensitiveTableKeepsNamesAsGiven) {
  CNameHashTable table(16);
  // Must be set before the first add, since names are folded as they enter.
  table.caseSensitive = 1;
  CNamedItem* upper = table.AddName("Index.htm");
  CNamedItem* lower = table.AddName("index.htm");
  EXPECT_STREQ(upper->key, "Index.htm");
  EXPECT_EQ(table.Find("Index.htm"), upper);
  EXPECT_EQ(table.Find("index.htm"), lower);
  EXPECT_EQ(table.Find("INDEX.HTM"), nullptr);
}

}  // namespace
