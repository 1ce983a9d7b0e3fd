// CHashMap: a CHashList of CHashMapItem key/value pairs.
//
// Interface: construction with a fixed bucket count (case-insensitive until the user
// sets caseSensitive); Add(key, value) appends a new item holding a copy of the key and
// the borrowed value pointer; everything else is CHashList's (Find, Remove, Delete,
// DeleteAll, GetHead ...). A key added twice leaves two items: Find answers the newer.
//
// Ownership: the map owns its items and deletes them; it never owns the values.
#ifndef SHARED_BASE_HASH_HASH_MAP_H
#define SHARED_BASE_HASH_HASH_MAP_H

#include <cstdint>

#include "shared/base/hash/hash_list.h"
#include "shared/base/hash/named_item.h"

class CHashMap : public CHashList<CHashMapItem> {
 public:
  explicit CHashMap(int32_t buckets) : CHashList(buckets) {}

  // Creates an item (key copied, value borrowed), adds it to its bucket when the key is
  // not null, appends it to the ordered list and answers it (the map owns it).
  CHashMapItem* Add(const char* key, void* value);
};

#endif  // SHARED_BASE_HASH_HASH_MAP_H
