// CExtendibleList<T>: a growable array of pointers to T with an optional sorted state.
//
// Interface: SetAt (store or append), RemoveAt, RemoveAll, DeleteAll, Sort, FindSorted;
// the fields (capacity, count, items, sorted, compare, contextCompare) are public: users
// set the comparisons right after construction and walk items[0 .. count-1] directly.
// Slots may hold null. A new list has capacity 2; the growth rule and the invariants are
// those of CSlotArray.
//
// Ownership: the list does not own its items; the destructor frees only the slots.
// DeleteAll deletes the items through their (virtual) destructors for users who let the
// list own them.
//
// FindSorted hands compare a pointer to the probe item as its first argument, so one
// comparison serves sorting and searching.
#ifndef SHARED_BASE_LISTS_EXTENDIBLE_LIST_H
#define SHARED_BASE_LISTS_EXTENDIBLE_LIST_H

#include <cstdint>

#include "shared/base/lists/slot_array.h"

template <class T>
class CExtendibleList : public CSlotArray<T*, 8> {
  using Base = CSlotArray<T*, 8>;

 public:
  CExtendibleList() : Base(2) {}

  // Stores `item` at `index` (-1 appends) and answers the index it went to, or -1 when
  // the list could not grow or the index is below -1. Storing inside the list replaces
  // the pointer (the old item is neither deleted nor returned); storing past the end
  // nulls the gap.
  int32_t SetAt(int32_t index, T* item) { return this->Store(index, item); }

  // Deletes every item through its destructor and empties the list.
  void DeleteAll() {
    for (int32_t index = 0; index < this->count; index++) {
      delete this->items[index];
      this->items[index] = nullptr;
    }
    this->count = 0;
  }

  // Sorts if needed and answers an item that compare finds equal to `probe`, or null
  // (also when the list is empty or compare is not set).
  T* FindSorted(T* probe) {
    if (this->count == 0 || this->compare == nullptr) return nullptr;
    this->Sort(nullptr);
    int32_t low = 0;
    int32_t high = this->count - 1;
    while (low <= high) {
      const int32_t middle = low + (high - low) / 2;
      const int order = this->compare(&probe, &this->items[middle]);
      if (order == 0) return this->items[middle];
      if (order < 0) {
        high = middle - 1;
      } else {
        low = middle + 1;
      }
    }
    return nullptr;
  }
};

#endif  // SHARED_BASE_LISTS_EXTENDIBLE_LIST_H
