// CMutex over the process's shared MutexHandle objects.
#include "shared/base/threads/mutex.h"

CMutex::CMutex(int32_t initialOwner, const char* name) { CreateHandle(initialOwner, name); }

bool CMutex::CreateHandle(int32_t initialOwner, const char* name) {
  bool existed = false;
  handle = OpenMutexHandle(name, &existed);
  if (handle == nullptr) return false;
  // As with a Windows mutex, initial ownership goes only to the creator of the name.
  if (initialOwner != 0 && !existed) handle->Lock(0);
  return true;
}

int32_t CMutex::Lock(uint32_t timeoutMs) {
  return handle != nullptr ? handle->Lock(timeoutMs) : 0;
}

int32_t CMutex::Unlock() { return handle != nullptr ? handle->Unlock() : 0; }
