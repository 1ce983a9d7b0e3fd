// Tests of CHashMap: Add, lookup in either case, duplicates and a failed bucket growth.
#include "shared/base/hash/hash_map.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/testing/realloc_failure.h"

namespace {

TEST(HashMapTest, AddedItemsAreFoundUntilDeleteAll) {
  CHashMap map(1024);
  int values[4];
  const char* keys[] = {"test1", "test2", "test3", "test4"};
  for (int n = 0; n < 4; n++) {
    map.Add(keys[n], &values[n]);
  }
  EXPECT_EQ(map.GetCount(), 4);
  for (int n = 0; n < 4; n++) {
    CHashMapItem* item = map.Find(keys[n]);
    ASSERT_NE(item, nullptr) << keys[n];
    EXPECT_EQ(item->GetValue(), &values[n]);
  }
  EXPECT_EQ(map.Find("test5"), nullptr);
  map.DeleteAll();
  for (const char* key : keys) {
    EXPECT_EQ(map.Find(key), nullptr) << key;
  }
  EXPECT_EQ(map.GetHead(), nullptr);
  EXPECT_EQ(map.GetCount(), 0);
}

TEST(HashMapTest, KeysAreStoredLowerCaseAndFoundInAnyCase) {
  CHashMap map(1024);
  int value = 0;
  CHashMapItem* item = map.Add("MixedKey", &value);
  EXPECT_EQ(map.Find("MIXEDKEY"), item);
  EXPECT_STREQ(map.GetHead()->key, "mixedkey");
}

TEST(HashMapTest, SameKeyTwiceFindsTheNewerAndRemovesTheOlder) {
  CHashMap map(4);
  int first = 1, second = 2;
  CHashMapItem* older = map.Add("Subject:", &first);
  CHashMapItem* newer = map.Add("subject:", &second);
  EXPECT_EQ(map.GetCount(), 2);
  EXPECT_EQ(map.Find("SUBJECT:"), newer);
  CHashMapItem* removed = map.Remove("Subject:");
  EXPECT_EQ(removed, older);
  EXPECT_EQ(map.GetHead(), newer);
  delete removed;
}

TEST(HashMapTest, CaseSensitiveMapKeepsCaseVariantsApart) {
  CHashMap map(1);
  map.caseSensitive = 1;
  int first = 1, second = 2;
  map.Add("X-Tag:", &first);
  map.Add("x-tag:", &second);
  EXPECT_EQ(map.Find("X-Tag:")->GetValue(), &first);
  EXPECT_EQ(map.Find("x-tag:")->GetValue(), &second);
  EXPECT_EQ(map.Find("X-TAG:"), nullptr);
  EXPECT_TRUE(map.Delete("X-Tag:"));
  EXPECT_EQ(map.Find("x-tag:")->GetValue(), &second);
}

TEST(HashMapTest, NullKeyGoesToTheListOnly) {
  CHashMap map(8);
  CHashMapItem* item = map.Add(nullptr, nullptr);
  EXPECT_EQ(item->key, nullptr);
  EXPECT_EQ(map.GetHead(), item);
  EXPECT_EQ(map.GetCount(), 1);
}

// When the bucket list cannot grow, the item is still listed and owned by the map (the
// destructor frees it: the sanitizer build would report a leak otherwise). The fifth
// entry of a bucket is the first that reallocates its slots.
TEST(HashMapTest, FailedBucketGrowthKeepsTheItemListed) {
  CHashMap map(1);
  for (int n = 0; n < 4; n++) map.Add(("filler" + std::to_string(n)).c_str(), nullptr);
  CHashMapItem* item;
  {
    ScopedReallocFailure failure;
    item = map.Add("key", nullptr);
  }
  EXPECT_EQ(map.Find("key"), nullptr);
  EXPECT_EQ(map.GetTail(), item);
  EXPECT_EQ(map.GetCount(), 5);
  map.Add("key", nullptr);
  EXPECT_NE(map.Find("key"), nullptr);
}

}  // namespace
