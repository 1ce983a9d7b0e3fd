// CNamedItem and CHashMapItem: the ready-made keyed items of the hash tables.
//
// Interface: CNamedItem holds an owned key text and a borrowed value pointer (GetValue);
// CHashMapItem adds the CLinked link that puts it into a CHashList's ordered list.
//
// Ownership: the key is a heap copy from the C heap (strdup) and is freed with free() by
// the destructor; a table lower-cases it in place when the item enters a
// case-insensitive table. The value is never owned. The destructor does not unlink the
// item: a table removes it first, and deleting it through either base (the item or its
// link) is safe because both destructors are virtual.
#ifndef SHARED_BASE_HASH_NAMED_ITEM_H
#define SHARED_BASE_HASH_NAMED_ITEM_H

#include "shared/base/lists/linked_list.h"

class CNamedItem {
 public:
  CNamedItem() = default;
  // Copies the key (a null key stays null) and keeps the value pointer.
  CNamedItem(const char* itemKey, void* itemValue);
  virtual ~CNamedItem();
  CNamedItem(const CNamedItem&) = delete;
  CNamedItem& operator=(const CNamedItem&) = delete;

  virtual void* GetValue() const { return value; }

  char* key = nullptr;     // owned, malloc'ed; may be null
  void* value = nullptr;   // borrowed
};

class CHashMapItem : public CNamedItem, public CLinked<CHashMapItem> {
 public:
  CHashMapItem() = default;
  CHashMapItem(const char* itemKey, void* itemValue) : CNamedItem(itemKey, itemValue) {}
};

#endif  // SHARED_BASE_HASH_NAMED_ITEM_H
