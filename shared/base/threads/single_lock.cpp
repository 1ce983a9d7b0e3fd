// CSingleLock: counts the levels it took so that its destructor gives back exactly those.
#include "shared/base/threads/single_lock.h"

CSingleLock::CSingleLock(CSyncObject* lockObject, int32_t initialLock) : object(lockObject) {
  if (initialLock != 0) Lock();
}

CSingleLock::~CSingleLock() {
  while (depth > 0 && Unlock() != 0) {
  }
}

int32_t CSingleLock::Lock(uint32_t timeoutMs) {
  if (object == nullptr || object->Lock(timeoutMs) == 0) return 0;
  ++depth;
  return 1;
}

int32_t CSingleLock::Unlock() {
  if (depth == 0 || object->Unlock() == 0) return 0;
  --depth;
  return 1;
}
