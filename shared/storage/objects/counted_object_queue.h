// CCountedObjectQueue: an object queue that keeps an item count, a total size and a
// count limit; the bookkeeping base of the folder queue.
//
// Interface: the CObjectQueue slots it fills in: Add and Delete (bookkeeping only:
// count and total size follow the object, the time becomes now; 0, or -2 for a null
// object), HasRoom (limit -1 is unlimited, else count < limit), ResetCounters, MoveTo
// (target's Add, then this queue's Delete; always -2), GetCount, AddCount, AddSize; and
// SetCount, SubtractCount, ClearCounts, GetLimit / SetLimit, GetTotalSize.
//
// The limit is 0 after construction (no room) until the owner sets one.
//
// Counts are atomic: a move into this queue adds to them from the thread that holds the
// source queue's lock, not this queue's.
#ifndef SHARED_STORAGE_OBJECTS_COUNTED_OBJECT_QUEUE_H
#define SHARED_STORAGE_OBJECTS_COUNTED_OBJECT_QUEUE_H

#include <atomic>
#include <cstdint>

#include "shared/storage/objects/object_queue.h"

inline constexpr int32_t kQueueUnlimited = -1;

class CCountedObjectQueue : public CObjectQueue {
 public:
  CCountedObjectQueue() = default;
  ~CCountedObjectQueue() override;

  int32_t Add(CStoredObject* object) override;
  int32_t Delete(CStoredObject* object) override;
  bool HasRoom() override;
  int32_t ResetCounters() override;
  int32_t MoveTo(CStoredObject* object, CObjectQueue* target) override;
  int32_t GetCount() override;
  int32_t AddCount(int32_t n) override;
  int64_t AddSize(int64_t n) override;

  void SetCount(int32_t n) { count = n; }
  int32_t SubtractCount(int32_t n);
  // Count and total size 0; the time stays.
  void ClearCounts();
  int32_t GetLimit() const { return limit; }
  void SetLimit(int32_t newLimit) { limit = newLimit; }
  int64_t GetTotalSize() const { return totalSize; }

 protected:
  // Bytes: the sum of GetSize of the counted objects (64-bit: a store passes 2 GB).
  std::atomic<int64_t> totalSize{0};
  std::atomic<int32_t> limit{0};
  std::atomic<int32_t> count{0};
};

#endif  // SHARED_STORAGE_OBJECTS_COUNTED_OBJECT_QUEUE_H
