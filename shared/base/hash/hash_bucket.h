// CHashBucket<T>: one bucket of a hash table: the items whose keys fall into it, each
// beside its key's full hash.
//
// Interface: Append (false when the bucket cannot grow: the item is then not stored),
// RemoveAt, RemoveAll, GetItem; count and items (the slots 0 .. count-1, insertion order)
// are public for walking.
//
// Layout: a bucket is created on the first item that falls into it and most buckets of a
// well-sized table hold one or two items, so the first two slots live inside the bucket
// object and the whole bucket fits in one cache line. A lookup compares the stored hashes
// first and so reads no item and no key but the one it finds: together these keep a
// lookup to the four dependent memory reads of a standard node-based map.
//
// Growth doubles the slot array (malloc when it leaves the inline slots, realloc after);
// a failed growth leaves the bucket as it was.
#ifndef SHARED_BASE_HASH_HASH_BUCKET_H
#define SHARED_BASE_HASH_HASH_BUCKET_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

// One bucket entry: the item and HashKeyValue of its key.
template <class T>
struct CHashSlot {
  T* item;
  uint32_t hash;
};

template <class T>
class CHashBucket {
 public:
  CHashBucket() = default;
  ~CHashBucket() {
    if (items != inlineItems) free(items);
  }
  CHashBucket(const CHashBucket&) = delete;
  CHashBucket& operator=(const CHashBucket&) = delete;

  bool Append(T* item, uint32_t hash) {
    if (count == capacity && !Grow()) return false;
    items[count++] = CHashSlot<T>{item, hash};
    return true;
  }

  // Takes slot `index` out (the following slots move down); null for an index outside.
  T* RemoveAt(int32_t index) {
    if (index < 0 || index >= count) return nullptr;
    T* item = items[index].item;
    std::memmove(static_cast<void*>(items + index), items + index + 1,
                 static_cast<size_t>(count - index - 1) * sizeof(CHashSlot<T>));
    count--;
    return item;
  }

  // Forgets every item without deleting it; the slots stay allocated.
  void RemoveAll() { count = 0; }

  T* GetItem(int32_t index) const { return index >= 0 && index < count ? items[index].item : nullptr; }

  int32_t count = 0;
  int32_t capacity = kInlineSlots;
  CHashSlot<T>* items = inlineItems;

 private:
  static constexpr int32_t kInlineSlots = 2;

  bool Grow() {
    if (capacity > INT32_MAX / 2) return false;
    const int32_t grown = capacity * 2;
    const size_t bytes = static_cast<size_t>(grown) * sizeof(CHashSlot<T>);
    const bool wasInline = items == inlineItems;
    void* block = wasInline ? malloc(bytes) : realloc(items, bytes);
    if (block == nullptr) return false;
    if (wasInline) std::memcpy(block, inlineItems, sizeof inlineItems);
    items = static_cast<CHashSlot<T>*>(block);
    capacity = grown;
    return true;
  }

  CHashSlot<T> inlineItems[kInlineSlots] = {};
};

#endif  // SHARED_BASE_HASH_HASH_BUCKET_H
