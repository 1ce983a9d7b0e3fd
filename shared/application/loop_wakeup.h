// CLoopWakeup: how another thread cuts the main loop's wait short (a stop, pause,
// continue or reconfiguration request), whether the loop waits with no socket to watch
// or in its poll over the sockets of the admin endpoint and the servers: an idle loop
// sleeps its whole time-out instead of spinning and still answers a request at once.
//
// Interface:
//   Wait(ms) -> true when woken (false on time-out): the wait with no socket to watch;
//   GetHandle() -> the descriptor a socket wait adds (readable once woken), -1 when the
//     platform gave none (then only Wait is woken);
//   TakeWake() -> true when a wake-up had come (it is consumed): after a socket wait;
//   Wake()   from any thread.
// A wake-up that came before the wait ends it at once, and each wake-up ends at most one
// wait.
#ifndef SHARED_APPLICATION_LOOP_WAKEUP_H
#define SHARED_APPLICATION_LOOP_WAKEUP_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "shared/platform/wake_descriptor.h"

class CLoopWakeup {
 public:
  bool Wait(int32_t milliseconds);
  int GetHandle() const { return descriptor.Handle(); }
  bool TakeWake();
  void Wake();

 private:
  WakeDescriptor descriptor;
  // Without a descriptor: a condition variable and a flag.
  std::mutex mutex;
  std::condition_variable signal;
  bool pending = false;  // a Wake not yet consumed by a Wait
};

#endif  // SHARED_APPLICATION_LOOP_WAKEUP_H
