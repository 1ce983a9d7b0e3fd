// CSharedMutex and IsMutexPresent.
#include "shared/base/threads/shared_mutex.h"

#include <memory>

#include "shared/base/threads/mutex_handle.h"

// Opens mutexes by name: the constructor starts the base without a handle and then creates the
// named one, while the presence test probes a handle with a zero-timeout lock.
CSharedMutex::CSharedMutex(int32_t initialOwner, const char* name) : CMutex(NoHandle()) {
  CreateHandle(initialOwner, name);
}

int32_t IsMutexPresent(const char* name) {
  bool existed = false;
  std::shared_ptr<MutexHandle> handle = OpenMutexHandle(name, &existed);
  if (handle == nullptr) return 0;
  int32_t present = existed ? 1 : 0;
  if (!existed) {
    // Not open here: present when another process holds it.
    if (handle->Lock(0) != 0) {
      handle->Unlock();
    } else {
      present = 1;
    }
  }
  // Held open from here on, so a second call for the name finds existed set.
  if (handle->IsNamed()) KeepMutexHandleOpen(handle);
  return present;
}
