// SetDebuggerThreadName: gives a thread the name that debuggers, ps and top show, in
// place of the debugger-naming exception of Windows.
//
// Interface:
//   SetDebuggerThreadName(threadId, name)  names the thread of this process with that
//       kernel identifier; kCurrentThreadId (-1 as on Windows) or the caller's own
//       identifier names the calling thread. The name is cut to 15 bytes. Nothing
//       happens when the thread does not exist or the name is null or empty.
#ifndef SHARED_BASE_THREADS_THREAD_NAME_H
#define SHARED_BASE_THREADS_THREAD_NAME_H

#include <cstdint>

inline constexpr uint32_t kCurrentThreadId = 0xFFFFFFFF;

void SetDebuggerThreadName(uint32_t threadId, const char* name);

#endif  // SHARED_BASE_THREADS_THREAD_NAME_H
