// CObjectQueue: the pops, built on the queue's own iteration and Delete.
#include "shared/storage/objects/object_queue.h"

#include "shared/base/time/cached_clock.h"

CObjectQueue::CObjectQueue() : time(GetCachedTime()) {}

CObjectQueue::~CObjectQueue() = default;

void CObjectQueue::Touch() { time = GetCachedTime(); }

std::unique_ptr<CStoredObject> CObjectQueue::Pop(bool first) {
  Touch();
  std::unique_ptr<CStoredObject> object = first ? GetFirst(1) : GetNext(1);
  // Only an object whose file this pop removed is ours to hand out: one whose file stays
  // would come back from the next pop.
  while (object != nullptr && Delete(object.get()) != kQueueOk) object = GetNext(1);
  return object;
}

std::unique_ptr<CStoredObject> CObjectQueue::PopFirst() { return Pop(true); }

std::unique_ptr<CStoredObject> CObjectQueue::PopNext() { return Pop(false); }

bool CObjectQueue::HasRoom() { return true; }

TimeValue CObjectQueue::GetTime() { return time; }
