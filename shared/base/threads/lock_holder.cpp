// CLockHolder: a critical section unless another lock is set.
#include "shared/base/threads/lock_holder.h"

#include <utility>

#include "shared/base/threads/critical_section.h"

CLockHolder::CLockHolder() : lock(std::make_shared<CCriticalSection>()) {}

void CLockHolder::SetLock(std::shared_ptr<CSyncObject> newLock) {
  lock = newLock != nullptr ? std::move(newLock) : std::make_shared<CCriticalSection>();
}
