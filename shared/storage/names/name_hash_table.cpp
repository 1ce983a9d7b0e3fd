// CNameHashTable's adds and Destroy (see name_hash_table.h).
#include "shared/storage/names/name_hash_table.h"

#include <new>

// Stores named items in hash buckets and finds out afterwards whether the store worked. AddName
// and AddNameValue build an item and pass it to Add, which keeps it in the unique_ptr until it is
// seen at the end of its bucket; an item that is not there is deleted on return.
CNamedItem* CNameHashTable::Add(std::unique_ptr<CNamedItem> item) {
  if (!item || item->key == nullptr) return nullptr;
  AddToBucket(item.get());
  if (!IsLastInItsBucket(item.get())) return nullptr;  // the bucket could not grow
  return item.release();
}

CNamedItem* CNameHashTable::AddName(const char* name) { return AddNameValue(name, nullptr); }

CNamedItem* CNameHashTable::AddNameValue(const char* name, void* value) {
  if (name == nullptr) return nullptr;
  std::unique_ptr<CNamedItem> item(new (std::nothrow) CNamedItem(name, value));
  if (!item || item->key == nullptr) return nullptr;  // the copy of the name failed
  return Add(std::move(item));
}

void CNameHashTable::Destroy() {
  DeleteBucketItems();
  for (std::unique_ptr<Bucket>& bucket : bucketLists) bucket.reset();
}

// Hashes the key as it stands after the add, because folding may have changed it in place; the
// unsigned remainder keeps the index from going negative.
bool CNameHashTable::IsLastInItsBucket(const CNamedItem* item) const {
  const uint32_t hash = HashKeyValue(item->key, caseSensitive != 0);
  const Bucket* bucket = GetBucket(static_cast<int32_t>(hash % static_cast<uint32_t>(bucketCount)));
  return bucket != nullptr && bucket->count > 0 && bucket->items[bucket->count - 1].item == item;
}
