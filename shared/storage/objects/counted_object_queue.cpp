// CCountedObjectQueue: count, total size and limit.
#include "shared/storage/objects/counted_object_queue.h"

// Does the bookkeeping of a queue without storing any object: Add and Delete read the object's
// size, adjust the count and total, and refresh the time. Delete subtracts the size reported at
// that moment, so it must equal the size at Add for the total to balance. Add does not consult the
// limit; callers ask HasRoom first.
CCountedObjectQueue::~CCountedObjectQueue() = default;

int32_t CCountedObjectQueue::Add(CStoredObject* object) {
  if (object == nullptr) return kQueueBadArguments;
  totalSize += object->GetSize();
  ++count;
  Touch();
  return kQueueOk;
}

int32_t CCountedObjectQueue::Delete(CStoredObject* object) {
  if (object == nullptr) return kQueueBadArguments;
  totalSize -= object->GetSize();
  --count;
  Touch();
  return kQueueOk;
}

bool CCountedObjectQueue::HasRoom() { return limit == kQueueUnlimited || count < limit; }

int32_t CCountedObjectQueue::ResetCounters() {
  ClearCounts();
  Touch();
  return kQueueOk;
}

int32_t CCountedObjectQueue::MoveTo(CStoredObject* object, CObjectQueue* target) {
  if (object != nullptr && target != nullptr) {
    // The target books the object before this queue lets go, so for a moment both count it.
    target->Add(object);
    Delete(object);
  }
  return kQueueBadArguments;
}

int32_t CCountedObjectQueue::GetCount() { return count; }

// Answers the amount added, not the new count; AddSize and SubtractCount do the same.
int32_t CCountedObjectQueue::AddCount(int32_t n) {
  count += n;
  return n;
}

int64_t CCountedObjectQueue::AddSize(int64_t n) {
  totalSize += n;
  return n;
}

int32_t CCountedObjectQueue::SubtractCount(int32_t n) {
  count -= n;
  return n;
}

void CCountedObjectQueue::ClearCounts() {
  count = 0;
  totalSize = 0;
}
