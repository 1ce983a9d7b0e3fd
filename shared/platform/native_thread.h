// Operating-system threads, in place of Windows' CreateThread and the debugger's thread
// naming: pthreads with a chosen stack size and a name.
//
// Interface:
//   NativeThread::Start(name, stackSize, entry, parameter)  creates the thread and returns
//       once it runs and its kernel identifier is known; the stack is stackSize bytes
//       (raised to the system's minimum), the name is cut to the 15 bytes the kernel
//       keeps (a null or empty name leaves the thread unnamed). false when the thread
//       could not be created.
//   Join()       waits for the thread to end; refused (false) on the thread itself.
//   Detach()     lets the thread end on its own.
//   IsCurrent()  true when called on the thread itself.
//   ThreadId()   the kernel's identifier of the thread (gettid), 0 before Start.
//   CurrentThreadId()               the calling thread's kernel identifier;
//   SetCurrentThreadName(name)      names the calling thread;
//   SetThreadNameById(id, name)     names any thread of this process by its identifier.
//
// A NativeThread must be joined or detached; one destroyed while still joinable detaches
// its thread rather than ending the program.
#ifndef SHARED_PLATFORM_NATIVE_THREAD_H
#define SHARED_PLATFORM_NATIVE_THREAD_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

// The longest thread name the kernel keeps, terminator excluded.
inline constexpr int32_t kThreadNameMax = 15;

using NativeThreadEntry = void (*)(void* parameter);

class NativeThread {
 public:
  NativeThread() = default;
  ~NativeThread();
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  bool Start(const char* name, uint32_t stackSize, NativeThreadEntry entry, void* parameter);
  bool Join();
  bool Detach();
  bool IsCurrent() const;
  uint32_t ThreadId() const { return threadId.load(std::memory_order_acquire); }

 private:
  struct StartRecord;
  static void* Trampoline(void* record);

  // Used by the owner (the thread that starts, joins or detaches) only.
  pthread_t handle{};
  bool joinable = false;
  // Written by the new thread itself before Start returns, so that the thread can ask
  // IsCurrent at once without racing its creator.
  std::atomic<uint32_t> threadId{0};
};

uint32_t CurrentThreadId();

bool SetCurrentThreadName(const char* name);

bool SetThreadNameById(uint32_t threadId, const char* name);

#endif  // SHARED_PLATFORM_NATIVE_THREAD_H
