// SetDebuggerThreadName over the platform's thread naming.
#include "shared/base/threads/thread_name.h"

#include "shared/platform/native_thread.h"

// Splits naming in two: the kCurrentThreadId marker takes the calling-thread route, other values
// go by identifier.
void SetDebuggerThreadName(uint32_t threadId, const char* name) {
  if (threadId == kCurrentThreadId) {
    SetCurrentThreadName(name);
  } else {
    SetThreadNameById(threadId, name);
  }
}
