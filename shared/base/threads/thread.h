// CThread: the base of every worker thread (the store reaper, the multiplexer loops, job
// schedulers, updaters ...). A derived class supplies a one-time OnInit and a step
// RunOnce; the base runs the step over and over with a pause between steps until the step
// answers 0 or an owner asks the thread to stop.
//
// Interface:
//   CThread(name)              name copied (null stays null); finished, not started.
//   Start(argument, delayMs)   starts the thread (a non-zero delay replaces the start
//                              delay); 0 when the object was started before (a thread
//                              object runs at most once) or the thread cannot be created.
//   OnInit() -> non-zero to run (default 1); RunOnce() -> non-zero to run again (default
//                              0: a single step). Both run on the thread.
//   RequestStop()              asks the thread to stop, without waiting.
//   Stop() -> 1                asks, then waits until the body has finished (checking at
//                              least every 50 ms, no time-out). Called on the thread
//                              itself it only asks and answers 0, since waiting there
//                              would never end.
//   IsStopRequested(), SetStopRequested(v), IsFinished(), SetFinished(v)
//   SleepUnlessStopped(ms)     pauses up to ms (over 50 ms rounded up to whole 50 ms
//                              steps) and returns at once when a stop is requested; for
//                              long steps, with IsStopRequested, so that they end quickly.
//   Wake()                     ends the thread's current SleepUntilWoken, or, when none
//                              runs, its next one at once (a wake is kept until a sleep
//                              takes it); any thread may call it.
//   SleepUntilWoken(ms)        SleepUnlessStopped that a Wake() ends too: an idle thread
//                              rests in it and starts again as soon as work is handed in.
//   SetStackSize(bytes)        before Start; 2 MB by default.
//
// The body: OnInit once; when it answers non-zero, the start delay (whole 100 ms), then
// step after step: RunOnce, a pause of the interval (up to 100 ms as it is, longer ones
// in whole 50 ms steps), and 10 ms more, while the step answers non-zero and no stop is
// requested. Every pause ends as soon as a stop is requested. Then finished is set.
//
// Locks: the step runs under finishedLock, so IsFinished (and Stop) waits while a step
// runs. objectLock is for the derived class's own data; the base never takes it.
//
// Lifetime: the destructor stops the thread and waits until the body has left, so the
// object is never freed under a running body. Every derived class calls Stop() in its
// own destructor: by the time the base destructor runs, the derived members are gone and
// the object no longer dispatches to the derived RunOnce, while a step may still be
// running in it. Deleting a thread object from its own thread is a fault of the owner
// (the object would be freed under its running body); Stop there only asks.
#ifndef SHARED_BASE_THREADS_THREAD_H
#define SHARED_BASE_THREADS_THREAD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "shared/base/threads/critical_section.h"
#include "shared/platform/native_thread.h"

inline constexpr uint32_t kThreadStackSize = 0x200000;

class CThread {
 public:
  explicit CThread(const char* threadName);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  virtual int32_t Start(void* startArgument, int32_t delayMs);
  virtual int32_t OnInit();
  virtual int32_t RunOnce();

  void RequestStop();
  int32_t Stop();
  int32_t IsStopRequested();
  void SetStopRequested(int32_t value);
  int32_t IsFinished();
  void SetFinished(int32_t value);
  void SleepUnlessStopped(int32_t milliseconds);
  void Wake();
  void SleepUntilWoken(int32_t milliseconds);

  const char* GetName() const { return name.get(); }
  uint32_t GetThreadId() const { return nativeThread.ThreadId(); }
  void* GetArgument() const { return argument; }
  int32_t GetStartDelay() const { return startDelayMs; }
  int32_t GetInterval() const { return intervalMs.load(); }
  void SetInterval(int32_t milliseconds) { intervalMs.store(milliseconds); }
  void SetStackSize(uint32_t bytes) { stackSize = bytes; }
  CCriticalSection& GetObjectLock() { return objectLock; }

 protected:
  int32_t CreateOSThread(NativeThreadEntry entry, void* parameter);
  static void ThreadEntry(void* thread);
  void Run();
  int32_t RunOnceAndWait();

  struct FreeText {
    void operator()(char* text) const { free(text); }
  };

  std::atomic<int32_t> started{0};  // 1 from the first Start on, never cleared
  std::unique_ptr<char, FreeText> name;
  int32_t startDelayMs = 0;         // written before the thread exists
  std::atomic<int32_t> intervalMs{0};  // derived classes set it, also while running
  void* argument = nullptr;         // written before the thread exists
  uint32_t stackSize = kThreadStackSize;
  CCriticalSection objectLock;
  CCriticalSection finishedLock;    // guards finished; held while a step runs

 private:
  // Pauses up to ms; returns at once when a stop is (or becomes) requested.
  void WaitUnlessStopped(int64_t milliseconds);
  void SignalBodyEnded();

  int32_t finished = 1;  // guarded by finishedLock
  // stopRequested, woken and bodyEnded are guarded by stopLock; stopSignal wakes the
  // pauses when a stop (or, for SleepUntilWoken, a wake) is requested and Stop when the
  // body has ended.
  std::mutex stopLock;
  std::condition_variable stopSignal;
  int32_t stopRequested = 0;
  bool woken = false;
  bool bodyEnded = true;
  NativeThread nativeThread;
};

// The pauses of the body, from the settings: the start delay in whole 100 ms, the pause
// after a step, and SleepUnlessStopped's rounding.
int64_t StartDelayPauseMs(int32_t startDelayMs);
int64_t StepPauseMs(int32_t intervalMs);
int64_t StopAwareSleepMs(int32_t milliseconds);

#endif  // SHARED_BASE_THREADS_THREAD_H
