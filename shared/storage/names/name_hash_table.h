// CNameHashTable: the system's set of names with optional values (word sets, MIME type
// tables, the item tables of the merged directory list, name lookups of the network and
// web layers), a CHashIndex of CNamedItems with a bucket count fixed by its owner.
//
// Interface: construction with the bucket count (1024 for large tables); Add (an item
// the table takes), AddName, AddNameValue; Find, RemoveFromBucket, ResetAll,
// ClearBuckets, Destroy; the buckets are walked with GetBucketCount/GetBucket (index
// order, then each bucket in order; the order has no meaning).
//
// The table is case-insensitive after construction: names are lower-cased (ASCII) in
// place as they enter and looked up ignoring case. An owner that needs names kept as
// they are (file names on Linux, tokens) sets caseSensitive to 1 before the first add.
// Duplicate names are allowed: Find answers the newest, RemoveFromBucket takes the
// oldest.
//
// Ownership: the table owns its items and deletes them (destructor, ResetAll, Destroy);
// ClearBuckets forgets them for owners whose items belong elsewhere; RemoveFromBucket
// hands one item back. An item's value is never owned.
//
// Security: names come from peers and files; lookups neither allocate nor depend on the
// process locale.
#ifndef SHARED_STORAGE_NAMES_NAME_HASH_TABLE_H
#define SHARED_STORAGE_NAMES_NAME_HASH_TABLE_H

#include <cstdint>
#include <memory>

#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/named_item.h"

class CNameHashTable : public CHashIndex<CNamedItem> {
 public:
  explicit CNameHashTable(int32_t buckets) : CHashIndex(buckets) {}
  ~CNameHashTable() override = default;

  // Takes the item into its bucket and answers it. An item without a name, or one that
  // a bucket could not make room for, is deleted and null answered.
  CNamedItem* Add(std::unique_ptr<CNamedItem> item);
  // A new item with a copy of the name and no value (AddNameValue(name, nullptr)).
  CNamedItem* AddName(const char* name);
  // A new item with a copy of the name and the borrowed value, added; the item, or null
  // for a null name or when it could not be stored.
  CNamedItem* AddNameValue(const char* name, void* value);
  // Deletes every item; the bucket lists stay for the items to come.
  void ResetAll() { DeleteAllInBuckets(); }
  // Deletes every item and every bucket list. The table stays usable, as if new (its
  // bucket count is kept: a count of 0 would leave nothing to hash into).
  void Destroy();

 private:
  // Whether the item is the last one of its bucket, which it is right after a successful
  // AddToBucket.
  bool IsLastInItsBucket(const CNamedItem* item) const;
};

#endif  // SHARED_STORAGE_NAMES_NAME_HASH_TABLE_H
