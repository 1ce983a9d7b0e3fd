// CHashIndex<T>: a string-keyed hash table of owned items, bucketed by HashKeyText.
//
// Interface: construction with a fixed bucket count; caseSensitive is set by the user
// right after construction (0, case-insensitive, by default). Virtual operations Find,
// AddToBucket, RemoveFromBucket, DeleteAllInBuckets, ClearBuckets and MemoryUse;
// GetBucketCount and GetBucket for walking the buckets (index order, then each bucket in
// insertion order; the order has no meaning).
//
// A bucket (CHashBucket) holds each item beside its key's full hash, so that a lookup
// reads no other item and no other key than the one it finds.
//
// Item requirements: T has a public `char* key` (an owned heap text, may be null) and a
// virtual destructor; the table deletes items with `delete`.
//
// Invariants:
//   - an item sits in the bucket HashKeyText(item->key, caseSensitive, bucketCount);
//     bucket lists are created on the first item that falls into them;
//   - in a case-insensitive table every stored key is lower case (ASCII): AddToBucket
//     lower-cases the item's own key in place;
//   - keys are compared byte for byte in a case-sensitive table and with ASCII folding
//     otherwise, so a case-sensitive table never confuses keys that differ only in case
//     (session tokens, for one);
//   - duplicate keys are allowed: Find answers the newest, RemoveFromBucket takes the
//     oldest.
//
// Ownership: the table owns the items in its buckets; the destructor and
// DeleteAllInBuckets delete them, ClearBuckets forgets them, RemoveFromBucket hands one
// back to the caller. A failed growth of a bucket list drops the item from the table
// silently (it stays the caller's).
//
// Security: keys often come from peers (session tokens, header names); lookups neither
// allocate nor depend on the process locale.
#ifndef SHARED_BASE_HASH_HASH_INDEX_H
#define SHARED_BASE_HASH_HASH_INDEX_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "shared/base/hash/bucket_modulo.h"
#include "shared/base/hash/hash_key.h"
#include "shared/base/hash/hash_bucket.h"

template <class T>
class CHashIndex {
 public:
  using Bucket = CHashBucket<T>;

  // A bucket count below 1 counts as 1.
  explicit CHashIndex(int32_t buckets)
      : bucketCount(buckets > 0 ? buckets : 1),
        bucketLists(static_cast<size_t>(bucketCount)),
        bucketOfHash(bucketCount) {
    static_assert(std::has_virtual_destructor_v<T>, "items are deleted through T*");
  }
  virtual ~CHashIndex() { DeleteBucketItems(); }
  CHashIndex(const CHashIndex&) = delete;
  CHashIndex& operator=(const CHashIndex&) = delete;

  // The newest item whose key equals `key`, or null (also for a null or empty key).
  virtual T* Find(const char* key) const {
    if (key == nullptr || *key == 0) {
      return nullptr;
    }
    const uint32_t hash = HashKeyValue(key, caseSensitive != 0);
    const Bucket* bucket = BucketOfHash(hash);
    if (bucket == nullptr) {
      return nullptr;
    }
    const bool exact = caseSensitive != 0;
    for (int32_t index = bucket->count - 1; index >= 0; index--) {
      const CHashSlot<T>& slot = bucket->items[index];
      if (slot.hash == hash && IsItemWithKey(slot.item, key, exact)) {
        return slot.item;
      }
    }
    return nullptr;
  }

  // Appends the item to its key's bucket; an item without key is not added. In a
  // case-insensitive table the item's key is lower-cased in place first.
  virtual void AddToBucket(T* item) {
    if (item == nullptr || item->key == nullptr) {
      return;
    }
    if (caseSensitive == 0) {
      for (char* c = item->key; *c != 0; c++) {
        *c = AsciiToLower(*c);
      }
    }
    const uint32_t hash = HashKeyValue(item->key, caseSensitive != 0);
    std::unique_ptr<Bucket>& bucket = bucketLists[bucketOfHash.Of(hash)];
    if (!bucket) {
      bucket.reset(new (std::nothrow) Bucket());
      if (!bucket) {
        return;
      }
    }
    bucket->Append(item, hash);
  }

  // Takes the oldest item whose key equals `key` out of its bucket and answers it (the
  // caller owns it), or null.
  virtual T* RemoveFromBucket(const char* key) { return RemoveOldestFromBucket(key); }

  // Deletes every item; the bucket lists stay, empty.
  virtual void DeleteAllInBuckets() { DeleteBucketItems(); }

  // Forgets every item without deleting it.
  virtual void ClearBuckets() { ClearBucketLists(); }

  // Estimated bytes for a table of CNamedItems: 28 per bucket + 16, plus the key length
  // + 13 for every item in a bucket.
  virtual int64_t MemoryUse() const { return EstimateMemory(16, 13); }

  int32_t GetBucketCount() const { return bucketCount; }
  // The list of bucket `index`, or null when no item ever fell into it.
  Bucket* GetBucket(int32_t index) const {
    return index >= 0 && index < bucketCount ? bucketLists[index].get() : nullptr;
  }

  int32_t caseSensitive = 0;

 protected:
  // The non-virtual cores of the virtual operations, for derived tables that redirect
  // the virtual slots (and for the destructor, where virtual calls would not reach them).
  T* RemoveOldestFromBucket(const char* key) {
    if (key == nullptr || *key == 0) {
      return nullptr;
    }
    const uint32_t hash = HashKeyValue(key, caseSensitive != 0);
    Bucket* bucket = BucketOfHash(hash);
    if (bucket == nullptr) {
      return nullptr;
    }
    const bool exact = caseSensitive != 0;
    for (int32_t index = 0; index < bucket->count; index++) {
      const CHashSlot<T>& slot = bucket->items[index];
      if (slot.hash == hash && IsItemWithKey(slot.item, key, exact)) {
        return bucket->RemoveAt(index);
      }
    }
    return nullptr;
  }

  void DeleteBucketItems() {
    for (int32_t index = 0; index < bucketCount; index++) {
      Bucket* bucket = bucketLists[index].get();
      for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
        delete bucket->items[slot].item;
      }
      if (bucket != nullptr) {
        bucket->RemoveAll();
      }
    }
  }

  void ClearBucketLists() {
    for (int32_t index = 0; index < bucketCount; index++) {
      if (bucketLists[index]) {
        bucketLists[index]->RemoveAll();
      }
    }
  }

  int64_t EstimateMemory(int64_t fixedBytes, int64_t bytesPerItem) const {
    int64_t bytes = int64_t{28} * bucketCount + fixedBytes;
    for (int32_t index = 0; index < bucketCount; index++) {
      const Bucket* bucket = bucketLists[index].get();
      for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
        const T* item = bucket->items[slot].item;
        if (item != nullptr) {
          bytes += (item->key != nullptr ? int64_t(strlen(item->key)) : 0) + bytesPerItem;
        }
      }
    }
    return bytes;
  }

  int32_t bucketCount;  // fixed, at least 1
  std::vector<std::unique_ptr<Bucket>> bucketLists;  // bucketCount entries, null until used
  CBucketModulo bucketOfHash;  // hash -> bucket, the remainder by bucketCount

 private:
  Bucket* BucketOfHash(uint32_t hash) const {
    return bucketLists[bucketOfHash.Of(hash)].get();
  }

  static bool IsItemWithKey(const T* item, const char* key, bool exact) {
    return item != nullptr && item->key != nullptr && HashKeysMatch(item->key, key, exact);
  }
};

#endif  // SHARED_BASE_HASH_HASH_INDEX_H
