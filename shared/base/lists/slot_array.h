// CSlotArray<V>: the growable array of fixed-width slots under CExtendibleList (pointer
// slots), CIntArray and CInt64FixedArray.
//
// Interface: public fields capacity, count, items, sorted, compare, contextCompare (users
// set the comparisons right after construction and walk items[0 .. count-1]); Store
// (store or append), RemoveAt, RemoveAll, Sort.
//
// Invariants:
//   - 0 <= count <= capacity, except after a failed growth, which records capacity 0
//     while the block still holds the first `count` slots (the next store grows again);
//   - slots at or past count are zero;
//   - sorted is 1 only while the first count slots are in comparison order; every store
//     clears it, removals keep it (they keep the order).
//
// Growth: four slots are kept in reserve. Once the needed size passes capacity - 4 the
// array grows to max(needed, capacity + min(capacity, 2048) + ExtraGrowthSlots), so small
// arrays double and large ones grow by 2048 slots at a time. The new size is never below
// count + 1, so no reallocation can cut off kept slots.
//
// Heap growth goes through realloc, so the test seam that makes realloc fail reaches it.
// Comparisons receive pointers to two slots (qsort style); contextCompare also receives
// the caller's context as third argument (glibc's qsort_r order). Sorting uses glibc's
// qsort_r, which stays memory-safe with inconsistent comparisons.
#ifndef SHARED_BASE_LISTS_SLOT_ARRAY_H
#define SHARED_BASE_LISTS_SLOT_ARRAY_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <class V, int32_t ExtraGrowthSlots>
class CSlotArray {
  static_assert(std::is_trivially_copyable_v<V>, "slots are moved as bytes");

 public:
  using Compare = int (*)(const V* first, const V* second);
  using ContextCompare = int (*)(const V* first, const V* second, void* context);

  // `initialCapacity` zeroed slots, count 0 (a negative capacity counts as 0).
  explicit CSlotArray(int32_t initialCapacity) {
    if (initialCapacity <= 0) return;
    items = static_cast<V*>(calloc(static_cast<size_t>(initialCapacity), sizeof(V)));
    capacity = items != nullptr ? initialCapacity : 0;
  }
  virtual ~CSlotArray() { free(items); }
  CSlotArray(const CSlotArray&) = delete;
  CSlotArray& operator=(const CSlotArray&) = delete;

  // Stores `value` at `index` (-1 appends; inside the array it replaces; past the end the
  // slots between become zero) and answers the index it went to, or -1 when the array
  // could not grow (nothing stored) or the index is below -1.
  int32_t Store(int32_t index, V value) {
    if (index < -1) return -1;
    const int64_t needed = index >= capacity ? int64_t{index} + 1 : int64_t{count} + 1;
    Grow(needed);
    if (count >= capacity || index >= capacity) return -1;
    if (index == -1 || index == count) {
      index = count++;
    } else if (index > count) {
      for (int32_t gap = count; gap < index; gap++) items[gap] = V{};
      count = index + 1;
    }
    items[index] = value;
    sorted = 0;
    return index;
  }

  // Takes the value at `index` out (the following slots move down) and answers it; a
  // zero value for an index outside the array.
  V RemoveAt(int32_t index) {
    if (index < 0 || index >= count) return V{};
    V value = items[index];
    std::memmove(static_cast<void*>(items + index), items + index + 1,
                 static_cast<size_t>(count - index - 1) * sizeof(V));
    items[--count] = V{};
    return value;
  }

  // Zeroes the used slots and sets the count to 0; nothing is freed.
  void RemoveAll() {
    std::fill(items, items + count, V{});
    count = 0;
  }

  // Sorts the first count slots unless already sorted: with compare, or with
  // contextCompare and `context` when compare is null; then marks the array sorted (also
  // when neither comparison is set). Answers 0.
  int32_t Sort(void* context = nullptr) {
    if (sorted) return 0;
    if (count > 1 && (compare != nullptr || contextCompare != nullptr)) {
      SortCall call{compare, contextCompare, context};
      qsort_r(items, static_cast<size_t>(count), sizeof(V), &CompareSlots, &call);
    }
    sorted = 1;
    return 0;
  }

  int32_t capacity = 0;
  int32_t count = 0;
  V* items = nullptr;
  int32_t sorted = 0;
  Compare compare = nullptr;
  ContextCompare contextCompare = nullptr;

 private:
  struct SortCall {
    Compare compare;
    ContextCompare contextCompare;
    void* context;
  };

  static int CompareSlots(const void* first, const void* second, void* callData) {
    const SortCall* call = static_cast<const SortCall*>(callData);
    const V* firstSlot = static_cast<const V*>(first);
    const V* secondSlot = static_cast<const V*>(second);
    if (call->compare != nullptr) return call->compare(firstSlot, secondSlot);
    return call->contextCompare(firstSlot, secondSlot, call->context);
  }

  // Makes room for `needed` slots by the growth rule; on failure records capacity 0.
  void Grow(int64_t needed) {
    needed = std::max(needed, int64_t{count} + 1);
    if (needed > INT32_MAX || needed <= int64_t{capacity} - 4) return;
    const int64_t grown = int64_t{capacity} + std::min(capacity, int32_t{2048}) + ExtraGrowthSlots;
    const int64_t target = std::min<int64_t>(std::max(needed, grown), INT32_MAX);
    void* block = realloc(items, static_cast<size_t>(target) * sizeof(V));
    if (block == nullptr) {
      capacity = 0;
      return;
    }
    items = static_cast<V*>(block);
    for (int64_t slot = count; slot < target; slot++) items[slot] = V{};
    capacity = static_cast<int32_t>(target);
  }
};

#endif  // SHARED_BASE_LISTS_SLOT_ARRAY_H
