// MutexHandle: the owner and depth of the process's hold, the wait for the lock file, and
// the process-wide table of named handles.
#include "shared/base/threads/mutex_handle.h"

#include <chrono>
#include <unordered_map>
#include <vector>

#include "shared/base/threads/retry_until.h"
#include "shared/base/threads/sync_object.h"
#include "shared/platform/named_lock_path.h"

namespace {

using Clock = std::chrono::steady_clock;

// Another process's hold is seen only by asking again; the pause between two asks grows
// from 1 ms to this, so a short hold costs little and a long one costs few wake-ups.
constexpr int32_t kLockFilePollMaxMs = 20;

struct HandleTable {
  std::mutex guard;
  std::unordered_map<std::string, std::weak_ptr<MutexHandle>> named;  // guarded
  std::vector<std::shared_ptr<MutexHandle>> keptOpen;                 // guarded
};

// Never destroyed: handles may still be released while static objects are torn down.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

// The last CMutex of a name is gone: the name leaves the table (unless it was opened
// afresh meanwhile), and the lock file is closed with the handle.
void ReleaseNamedHandle(MutexHandle* handle) {
  {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.guard);
    auto entry = table.named.find(handle->Name());
    if (entry != table.named.end() && entry->second.expired()) table.named.erase(entry);
  }
  delete handle;
}

bool TryLockFileUntil(FileLock& file, Clock::time_point deadline) {
  return RetryUntil(deadline, kLockFilePollMaxMs, [&file] { return file.TryLock(); });
}

}  // namespace

int32_t MutexHandle::Lock(uint32_t timeoutMs) {
  const std::thread::id self = std::this_thread::get_id();
  const bool bounded = timeoutMs != kInfiniteWait;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  std::unique_lock<std::mutex> lock(guard);
  if (owner == self) {
    ++depth;
    return 1;
  }
  auto isFree = [this] { return owner == std::thread::id(); };
  if (!bounded) {
    released.wait(lock, isFree);
  } else if (!released.wait_until(lock, deadline, isFree)) {
    return 0;
  }
  // From here the other threads of this process wait for us, also while we wait for
  // the other processes.
  owner = self;
  if (IsNamed()) {
    lock.unlock();
    bool taken = bounded ? TryLockFileUntil(lockFile, deadline) : lockFile.Lock();
    lock.lock();
    if (!taken) {
      owner = std::thread::id();
      released.notify_one();
      return 0;
    }
  }
  depth = 1;
  return 1;
}

int32_t MutexHandle::Unlock() {
  std::lock_guard<std::mutex> lock(guard);
  if (owner != std::this_thread::get_id() || depth == 0) return 0;
  if (--depth > 0) return 1;
  if (IsNamed()) lockFile.Unlock();
  owner = std::thread::id();
  released.notify_one();
  return 1;
}

std::shared_ptr<MutexHandle> OpenMutexHandle(const char* name, bool* existed) {
  if (existed != nullptr) *existed = false;
  if (name == nullptr || *name == 0) return std::make_shared<MutexHandle>(std::string());
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.guard);
  auto entry = table.named.find(name);
  if (entry != table.named.end()) {
    if (std::shared_ptr<MutexHandle> open = entry->second.lock()) {
      if (existed != nullptr) *existed = true;
      return open;
    }
  }
  std::string path;
  if (!NamedLockFilePath(name, &path)) return nullptr;
  std::unique_ptr<MutexHandle> made(new MutexHandle(name));
  if (made->LockFile().Open(path.c_str()) != FsError::kNone) return nullptr;
  std::shared_ptr<MutexHandle> handle(made.release(), &ReleaseNamedHandle);
  table.named[name] = handle;
  return handle;
}

void KeepMutexHandleOpen(std::shared_ptr<MutexHandle> handle) {
  if (handle == nullptr) return;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.guard);
  table.keptOpen.push_back(std::move(handle));
}
