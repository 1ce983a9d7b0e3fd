// The thread that takes the signals a service manager sends, in place of the Windows
// service control handler: SIGTERM and SIGINT (stop), SIGHUP (reconfigure), SIGUSR1
// (pause) and SIGUSR2 (continue) are blocked in every thread and read from a signalfd by
// one thread of their own, so no handler ever runs at an arbitrary point of another
// thread.
//
// Interface:
//   BlockServiceSignals()  blocks the signals in the calling thread; threads created
//       afterwards inherit the mask. The program's entry calls it before any other thread
//       exists; a thread started earlier could otherwise take such a signal with its
//       default action and end the process. false when the mask could not be set.
//   IsServiceSignal(signalNumber)
//   ServiceRequestForSignal(signalNumber) -> what the signal asks of the service,
//       numbered as a service control handler's control codes: SIGTERM and SIGINT stop
//       (1), SIGUSR1 pauses (2), SIGUSR2 continues (3), SIGHUP reconfigures (6); kNone
//       for any other signal. The layers above map requests, never signal numbers.
//   SignalForServiceRequest(request) -> the signal that asks it (SIGTERM for a stop), 0
//       for kNone: what a service manager sends.
//   ServiceSignalThread::Start(handler)  starts the thread "ServiceSignals" (2 MB stack),
//       born with the signals blocked whatever the caller's mask, which hands each one
//       that arrives to
//       handler(signalNumber). A handler answering false lets the signal take its
//       default action (the process ends by it, as without this thread; a signal set to
//       be ignored stays ignored). false when the thread could not be started.
//   Stop()      ends and joins the thread (from any other thread; on the thread itself
//               it does nothing); the destructor too.
//   IsRunning(), IsCurrentThread()
//   ThreadId()  the thread's kernel identifier, 0 while it does not run.
//   SendSignalToThread(threadId, signalNumber)  tgkill: the signal for that thread
//       alone (a service's tests use it to reach the signal thread of their own process).
//
// Concurrency: the handler runs on the signal thread, one signal at a time; signals
// that arrive meanwhile wait (a second one of a kind that is already waiting is merged
// into it, as the kernel does for standard signals).
//
// Security: the handler runs as ordinary thread code, not in signal context, so it may
// lock, allocate and log.
#ifndef SHARED_PLATFORM_SERVICE_SIGNAL_THREAD_H
#define SHARED_PLATFORM_SERVICE_SIGNAL_THREAD_H

#include <atomic>
#include <cstdint>
#include <functional>

#include "shared/platform/native_thread.h"
#include "shared/platform/wake_descriptor.h"

inline constexpr uint32_t kServiceSignalThreadStack = 2 * 1024 * 1024;

using ServiceSignalHandler = std::function<bool(int signalNumber)>;

bool BlockServiceSignals();

bool IsServiceSignal(int signalNumber);

enum class ServiceSignalRequest : int32_t {
  kNone = 0,
  kStop = 1,
  kPause = 2,
  kContinue = 3,
  kReconfigure = 6,
};

ServiceSignalRequest ServiceRequestForSignal(int signalNumber);
int SignalForServiceRequest(ServiceSignalRequest request);

class ServiceSignalThread {
 public:
  ServiceSignalThread() = default;
  ~ServiceSignalThread();
  ServiceSignalThread(const ServiceSignalThread&) = delete;
  ServiceSignalThread& operator=(const ServiceSignalThread&) = delete;

  bool Start(ServiceSignalHandler handler);
  void Stop();
  bool IsRunning() const { return running; }
  // True on the signal thread itself (where Stop cannot join it).
  bool IsCurrentThread() const { return running && thread.IsCurrent(); }
  uint32_t ThreadId() const { return running ? thread.ThreadId() : 0; }

 private:
  static void Entry(void* parameter);
  void Loop();

  NativeThread thread;
  ServiceSignalHandler handler;
  int signalDescriptor = -1;
  WakeDescriptor stopRequest;  // signalled by Stop, drained by Start
  bool running = false;  // owner's view: Start succeeded and Stop has not run
};

bool SendSignalToThread(uint32_t threadId, int signalNumber);

#endif  // SHARED_PLATFORM_SERVICE_SIGNAL_THREAD_H
