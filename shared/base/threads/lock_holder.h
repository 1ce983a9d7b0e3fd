// CLockHolder: the base of objects that carry one replaceable lock (folder queues, the
// binary store, locked logs, the user database ...); their operations take it through a
// CSingleLock.
//
// Interface:
//   CLockHolder()       holds a new CCriticalSection.
//   SetLock(lock)       drops the held lock and holds the given one, or a new
//                       CCriticalSection when null. Derived classes call it while they
//                       are set up (in their constructor), to switch to a CMutex or to a
//                       lock shared with other objects; not while other threads use it.
//   GetLock()           the held lock (null only when a derived class cleared it).
//
// Ownership: the lock is held through a shared pointer, so one lock may be handed to
// several holders and is deleted with the last of them (a lock owned outright by two
// holders would be deleted twice).
#ifndef SHARED_BASE_THREADS_LOCK_HOLDER_H
#define SHARED_BASE_THREADS_LOCK_HOLDER_H

#include <memory>

#include "shared/base/threads/sync_object.h"

class CLockHolder {
 public:
  CLockHolder();
  virtual ~CLockHolder() = default;
  CLockHolder(const CLockHolder&) = delete;
  CLockHolder& operator=(const CLockHolder&) = delete;

  virtual void SetLock(std::shared_ptr<CSyncObject> newLock);
  CSyncObject* GetLock() const { return lock.get(); }

 protected:
  std::shared_ptr<CSyncObject> lock;
};

#endif  // SHARED_BASE_THREADS_LOCK_HOLDER_H
