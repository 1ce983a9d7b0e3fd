// CHashMap::Add (see hash_map.h).
#include "shared/base/hash/hash_map.h"

// Builds an item and lets CHashList enter it in bucket and list.
CHashMapItem* CHashMap::Add(const char* key, void* value) {
  CHashMapItem* item = new CHashMapItem(key, value);
  AddItemAtTail(item, 1, 1);
  return item;
}
