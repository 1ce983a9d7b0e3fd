// NativeThread over pthread_create with a start handshake, and thread naming through
// pthread_setname_np or the thread's "comm" file.
#include "shared/platform/native_thread.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shared/platform/crash_handler.h"
#include "shared/platform/file_system.h"

namespace {

// The name cut to what the kernel keeps; false for a null or empty name.
bool CutName(const char* name, char (&out)[kThreadNameMax + 1]) {
  if (name == nullptr || *name == 0) return false;
  size_t length = strnlen(name, kThreadNameMax);
  std::memcpy(out, name, length);
  out[length] = 0;
  return true;
}

}  // namespace

// Lives on the creator's stack until the new thread has copied what it needs and
// reported its identifier; the thread touches nothing of it afterwards.
struct NativeThread::StartRecord {
  NativeThread* owner;
  NativeThreadEntry entry;
  void* parameter;
  char name[kThreadNameMax + 1];
  bool named;
  std::mutex guard;
  std::condition_variable started;
  bool running = false;
};

NativeThread::~NativeThread() {
  if (joinable) Detach();
}

void* NativeThread::Trampoline(void* argument) {
  auto* record = static_cast<StartRecord*>(argument);
  if (record->named) pthread_setname_np(pthread_self(), record->name);
  NativeThreadEntry entry = record->entry;
  void* parameter = record->parameter;
  record->owner->threadId.store(CurrentThreadId(), std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(record->guard);
    record->running = true;
    record->started.notify_one();
  }
  // A stack overflow on this thread must still find a stack to report it from.
  ScopedCrashStack crashStack;
  entry(parameter);
  return nullptr;
}

bool NativeThread::Start(const char* name, uint32_t stackSize, NativeThreadEntry entry,
                         void* parameter) {
  if (joinable || entry == nullptr) return false;
  StartRecord record{this, entry, parameter, {}, false, {}, {}, false};
  record.named = CutName(name, record.name);

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
  bool created = pthread_attr_setstacksize(&attributes, size) == 0 &&
                 pthread_create(&handle, &attributes, &Trampoline, &record) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return false;
  joinable = true;
  std::unique_lock<std::mutex> lock(record.guard);
  record.started.wait(lock, [&record] { return record.running; });
  return true;
}

bool NativeThread::Join() {
  if (IsCurrent() || !joinable) return false;
  joinable = false;
  return pthread_join(handle, nullptr) == 0;
}

bool NativeThread::Detach() {
  if (!joinable) return false;
  joinable = false;
  return pthread_detach(handle) == 0;
}

bool NativeThread::IsCurrent() const {
  uint32_t id = ThreadId();
  return id != 0 && id == CurrentThreadId();
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool SetCurrentThreadName(const char* name) {
  char cut[kThreadNameMax + 1];
  return CutName(name, cut) && pthread_setname_np(pthread_self(), cut) == 0;
}

bool SetThreadNameById(uint32_t threadId, const char* name) {
  if (threadId == CurrentThreadId()) return SetCurrentThreadName(name);
  char cut[kThreadNameMax + 1];
  if (threadId == 0 || !CutName(name, cut)) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
  int descriptor = FsOpenDescriptor(path, kFsOpenWrite, 0, nullptr);
  if (descriptor < 0) return false;
  size_t length = std::strlen(cut);
  bool written = FsWriteDescriptor(descriptor, cut, length) == static_cast<int64_t>(length);
  FsCloseDescriptor(descriptor);
  return written;
}
