// Tests of CHashList with a typed item: the ordered list and the buckets kept in step,
// the count, ownership, and the index operations redirected to the list's.
#include "shared/base/hash/hash_list.h"

#include <string>

#include <gtest/gtest.h>

#include "shared/base/hash/named_item.h"

namespace {

// A typed item as later subsystems keep them (sessions and the like).
struct Session : CNamedItem, CLinked<Session> {
  // The counter is borrowed and must outlive the item, since the destructor writes to it.
  Session(const char* token, int* deathCounter) : CNamedItem(token, nullptr),
                                                  deaths(deathCounter) {}
  // Counting in the destructor lets a test tell an item that was deleted from one that was merely
  // taken out of the table.
  ~Session() override { ++*deaths; }
  int* deaths;
};

class HashListTest : public ::testing::Test {
 protected:
  Session* Make(const char* key) { return new Session(key, &deaths); }
  // The keys in list order ("-" for an item without key).
  std::string Order() const {
    std::string order;
    for (Session* item = table.GetHead(); item != nullptr; item = item->next) {
      order += item->key != nullptr ? item->key : "-";
    }
    return order;
  }
  // Declared before the table on purpose: members are destroyed in reverse order, so the items the
  // table's destructor deletes still find a live counter.
  int deaths = 0;
  CHashList<Session> table{64};
};

TEST_F(HashListTest, AddsKeepInsertionOrderAndCount) {
  Session* b = Make("b");
  // The second argument asks for a place in the bucket, the third for one in the ordered list.
  table.AddItemAtTail(b, 1, 1);
  table.AddItemAtTail(Make("c"), 1, 1);
  table.AddItemAtHead(Make("a"), 1, 1);
  EXPECT_EQ(Order(), "abc");
  EXPECT_EQ(table.GetCount(), 3);
  EXPECT_EQ(table.GetTail()->key, std::string("c"));
  EXPECT_EQ(table.Find("B"), b);
}

TEST_F(HashListTest, ItemInTheListOnlyIsWalkedButNotFound) {
  Session* listed = Make("Listed");
  table.AddItemAtTail(listed, 0, 1);
  table.AddItemAtTail(Make(nullptr), 1, 1);  // no key: list only, whatever is asked
  EXPECT_EQ(table.GetCount(), 2);
  EXPECT_EQ(table.GetHead(), listed);
  EXPECT_STREQ(listed->key, "Listed");  // never entered a bucket, so not folded
  EXPECT_EQ(table.Find("Listed"), nullptr);
  // Remove looks the key up in the buckets, so an item that is only listed stays where it is.
  EXPECT_EQ(table.Remove("Listed"), nullptr);
  EXPECT_EQ(table.GetHead(), listed);
  EXPECT_EQ(table.GetCount(), 2);
  EXPECT_FALSE(table.Delete("Listed"));
  table.DeleteAll();
  // DeleteAll reaches items through the list, so both go although no bucket holds them.
  EXPECT_EQ(deaths, 2);
}

TEST_F(HashListTest, ItemInABucketOnlyStaysTheAddersToDelete) {
  Session* hidden = Make("hidden");
  table.AddItemAtTail(hidden, 1, 0);
  EXPECT_EQ(table.Find("hidden"), hidden);
  EXPECT_EQ(table.GetHead(), nullptr);
  // The count includes an item that no walk of the list would meet.
  EXPECT_EQ(table.GetCount(), 1);
  table.DeleteAll();
  // The bucket is emptied, but an unlisted item is not deleted, so the test has to delete it
  // below.
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(table.Find("hidden"), nullptr);
  delete hidden;
}

TEST_F(HashListTest, RemoveHandsTheOldestBackAndDeleteDeletesIt) {
  Session* older = Make("dup");
  Session* newer = Make("dup");
  table.AddItemAtTail(older, 1, 1);
  table.AddItemAtTail(Make("x"), 1, 1);
  table.AddItemAtTail(newer, 1, 1);
  // With equal keys, Find answers the newest item while Remove and Delete take the oldest.
  EXPECT_EQ(table.Find("DUP"), newer);

  Session* removed = table.Remove("Dup");
  EXPECT_EQ(removed, older);
  // Both links are cleared, so the removed item no longer points into the list.
  EXPECT_EQ(removed->next, nullptr);
  EXPECT_EQ(removed->previous, nullptr);
  EXPECT_EQ(Order(), "xdup");
  EXPECT_EQ(table.GetCount(), 2);
  EXPECT_EQ(deaths, 0);
  delete removed;

  EXPECT_TRUE(table.Delete("dup"));
  // One death is the test's own delete of the older item, the other is the newer one deleted by
  // the table.
  EXPECT_EQ(deaths, 2);
  EXPECT_FALSE(table.Delete("dup"));
  EXPECT_EQ(Order(), "x");
  EXPECT_EQ(table.GetCount(), 1);
}

TEST_F(HashListTest, RemoveAllForgetsWithoutDeleting) {
  Session* a = Make("a");
  Session* b = Make("b");
  table.AddItemAtTail(a, 1, 1);
  table.AddItemAtTail(b, 1, 1);
  table.RemoveAll();
  EXPECT_EQ(table.GetCount(), 0);
  EXPECT_EQ(table.GetHead(), nullptr);
  EXPECT_EQ(table.Find("a"), nullptr);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(b->previous, nullptr);
  EXPECT_EQ(deaths, 0);
  delete a;
  delete b;
}

// Code that holds the table as a plain index still keeps the ordered list in step.
TEST_F(HashListTest, IndexOperationsReachTheList) {
  CHashIndex<Session>& index = table;
  Session* a = Make("a");
  table.AddItemAtTail(a, 1, 1);
  table.AddItemAtTail(Make("b"), 1, 1);
  table.AddItemAtTail(Make("c"), 1, 1);
  // Called through the base class, this must also unlink the item, or the list would keep a
  // pointer to the item deleted below.
  EXPECT_EQ(index.RemoveFromBucket("a"), a);
  EXPECT_EQ(Order(), "bc");
  EXPECT_EQ(table.GetCount(), 2);
  delete a;
  index.DeleteAllInBuckets();
  // The test deleted "a" itself; "b" and "c" were deleted by the call.
  EXPECT_EQ(deaths, 3);
  EXPECT_EQ(table.GetHead(), nullptr);
  EXPECT_EQ(table.GetCount(), 0);

  Session* d = Make("d");
  table.AddItemAtTail(d, 1, 1);
  index.ClearBuckets();
  EXPECT_EQ(table.GetHead(), nullptr);
  EXPECT_EQ(table.Find("d"), nullptr);
  // ClearBuckets only forgets its items, so this one is still the test's to delete.
  delete d;
}

// Covers a duplicate key, a null key and an item without a bucket: the destructor must delete all
// four.
TEST(HashListLifetimeTest, DestructorDeletesEveryListedItem) {
  int deaths = 0;
  {
    CHashList<Session> table(8);
    table.AddItemAtTail(new Session("one", &deaths), 1, 1);
    table.AddItemAtTail(new Session("one", &deaths), 1, 1);
    table.AddItemAtHead(new Session(nullptr, &deaths), 1, 1);
    table.AddItemAtTail(new Session("listed", &deaths), 0, 1);
  }
  EXPECT_EQ(deaths, 4);
}

TEST(HashListLifetimeTest, MemoryUseCountsBucketedItems) {
  int deaths = 0;
  CHashList<Session> table(8);
  EXPECT_EQ(table.MemoryUse(), 28 * 8 + 32);
  table.AddItemAtTail(new Session("ab", &deaths), 1, 1);
  table.AddItemAtTail(new Session("cde", &deaths), 1, 1);
  table.AddItemAtTail(new Session("unbucketed", &deaths), 0, 1);
  const CHashIndex<Session>& index = table;
  // Each bucketed item adds its key length plus 25, here 27 and 28; the item that is only listed
  // adds nothing.
  EXPECT_EQ(index.MemoryUse(), 28 * 8 + 32 + (2 + 25) + (3 + 25));
}

}  // namespace
