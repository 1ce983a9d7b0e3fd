// CHashList<T>: a CHashIndex that also keeps its items in insertion order.
//
// Interface: construction with a fixed bucket count (case-insensitive until the user
// sets caseSensitive); the virtual operations Remove, DeleteAll, RemoveAll,
// AddItemAtTail, AddItemAtHead, Delete, GetHead, GetTail, MemoryUse; GetCount. Walk in
// insertion order from GetHead along each item's next.
//
// Item requirements: as CHashIndex (public `char* key`, virtual destructor), and T
// derives publicly from CLinked<T>.
//
// The index's virtual operations are redirected so that a caller holding the table as
// a CHashIndex keeps both structures in step: RemoveFromBucket is Remove,
// DeleteAllInBuckets is DeleteAll, ClearBuckets is RemoveAll.
//
// Invariants:
//   - count is the number of items added (AddItemAtTail/AddItemAtHead, whether or not
//     they went into a bucket or the list) minus those taken out by Remove; clearing sets
//     it to 0;
//   - an item without key, or added with toBucket 0, is in the ordered list only: it can
//     be walked to but not found by key.
//
// Ownership: the table owns the items of its ordered list; DeleteAll, Delete and the
// destructor delete them, Remove hands one back. An item added with toList 0 is in a
// bucket only and is not deleted by the table: it stays its adder's.
#ifndef SHARED_BASE_HASH_HASH_LIST_H
#define SHARED_BASE_HASH_HASH_LIST_H

#include <cstdint>

#include "shared/base/hash/hash_index.h"
#include "shared/base/lists/linked_list.h"

template <class T>
class CHashList : public CHashIndex<T> {
 public:
  explicit CHashList(int32_t buckets) : CHashIndex<T>(buckets) {}
  // Deletes the ordered items; the index's destructor then finds empty buckets.
  ~CHashList() override { DeleteOrderedItems(); }

  T* RemoveFromBucket(const char* key) override { return Remove(key); }
  void DeleteAllInBuckets() override { DeleteAll(); }
  void ClearBuckets() override { RemoveAll(); }

  // Takes the oldest item with this key out of its bucket and the ordered list and
  // answers it (the caller owns it), or null.
  virtual T* Remove(const char* key) {
    T* item = this->RemoveOldestFromBucket(key);
    if (item != nullptr) {
      ordered.Remove(item);
      count--;
    }
    return item;
  }

  // Deletes every item of the ordered list and empties the buckets; count 0.
  virtual void DeleteAll() { DeleteOrderedItems(); }

  // Forgets every item without deleting it; count 0.
  virtual void RemoveAll() {
    ordered.RemoveAll();
    this->ClearBucketLists();
    count = 0;
  }

  // Adds the item to its bucket (when toBucket is set and it has a key) and to the tail
  // of the ordered list (when toList is set); counts it either way. A null item is
  // ignored.
  virtual void AddItemAtTail(T* item, int32_t toBucket, int32_t toList) {
    AddItem(item, toBucket, toList, false);
  }

  // As AddItemAtTail, but the item goes to the head of the ordered list.
  virtual void AddItemAtHead(T* item, int32_t toBucket, int32_t toList) {
    AddItem(item, toBucket, toList, true);
  }

  // Removes and deletes the oldest item with this key; answers whether there was one.
  virtual bool Delete(const char* key) {
    T* item = Remove(key);
    if (item == nullptr) {
      return false;
    }
    delete item;
    return true;
  }

  virtual T* GetHead() const { return ordered.head; }
  virtual T* GetTail() const { return ordered.tail; }

  // Estimated bytes: 28 per bucket + 32, plus the key length + 25 for every item in a
  // bucket.
  int64_t MemoryUse() const override { return this->EstimateMemory(32, 25); }

  int32_t GetCount() const { return count; }

 protected:
  int32_t count = 0;
  CLinkedList<T> ordered;

 private:
  void AddItem(T* item, int32_t toBucket, int32_t toList, bool atHead) {
    if (item == nullptr) {
      return;
    }
    if (toBucket != 0 && item->key != nullptr) {
      this->AddToBucket(item);
    }
    if (toList != 0) {
      if (atHead) {
        ordered.AddHead(item);
      } else {
        ordered.AddTail(item);
      }
    }
    count++;
  }

  // The buckets are emptied first so that no bucket points at a deleted item while the
  // items' destructors run.
  void DeleteOrderedItems() {
    this->ClearBucketLists();
    ordered.DeleteAll();
    count = 0;
  }
};

#endif  // SHARED_BASE_HASH_HASH_LIST_H
