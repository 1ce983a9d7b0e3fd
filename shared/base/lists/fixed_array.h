// Growable arrays of fixed-width values: CIntArray (32-bit) and CInt64FixedArray (64-bit).
//
// Interface: construction with a capacity of zeroed slots; SetAtGrow (store or append,
// answering the slot's address, or null when the array could not grow); Sort, RemoveAt
// and the public fields of CSlotArray. CIntArray adds RemoveAll3, CInt64FixedArray a
// SetAtGrow taking the value as two 32-bit words.
//
// Growth follows CSlotArray: CIntArray grows by min(capacity, 2048) slots,
// CInt64FixedArray, the pointer list's sibling, by min(capacity, 2048) + 8.
#ifndef SHARED_BASE_LISTS_FIXED_ARRAY_H
#define SHARED_BASE_LISTS_FIXED_ARRAY_H

#include <cstdint>

#include "shared/base/lists/slot_array.h"

template <class V, int32_t ExtraGrowthSlots>
class CFixedArray : public CSlotArray<V, ExtraGrowthSlots> {
 public:
  explicit CFixedArray(int32_t initialCapacity)
      : CSlotArray<V, ExtraGrowthSlots>(initialCapacity) {}

  // Stores `value` at `index` (-1 appends; inside the array it replaces; past the end the
  // slots between become 0) and answers the slot's address, or null when the array could
  // not grow (the value is then not stored) or the index is below -1.
  V* SetAtGrow(int32_t index, V value) {
    const int32_t stored = this->Store(index, value);
    return stored < 0 ? nullptr : &this->items[stored];
  }
};

class CIntArray : public CFixedArray<int32_t, 0> {
 public:
  explicit CIntArray(int32_t initialCapacity) : CFixedArray(initialCapacity) {}

  // Empties the array: the used slots become 0 and the count 0; the slots stay
  // allocated. Answers 0.
  int32_t RemoveAll3() {
    RemoveAll();
    return 0;
  }
};

class CInt64FixedArray : public CFixedArray<int64_t, 8> {
 public:
  explicit CInt64FixedArray(int32_t initialCapacity) : CFixedArray(initialCapacity) {}

  using CFixedArray::SetAtGrow;
  // Stores the value (high << 32) | low; otherwise as SetAtGrow(index, value).
  int64_t* SetAtGrow(int32_t index, uint32_t low, uint32_t high) {
    return SetAtGrow(index, static_cast<int64_t>((uint64_t{high} << 32) | low));
  }
};

#endif  // SHARED_BASE_LISTS_FIXED_ARRAY_H
