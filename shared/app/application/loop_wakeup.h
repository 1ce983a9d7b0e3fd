// CLoopWakeup: how the main loop waits when it has no socket to watch: a timed wait that
// another thread can end early (a stop, pause, continue or reconfiguration request), so
// that an idle loop sleeps its whole time-out instead of spinning and still answers a
// request at once.
//
// Interface:
//   Wait(ms) -> true when woken (false on time-out); a wake-up that came before the wait
//     ends it at once, and each wake-up ends at most one wait.
//   Wake()   from any thread.
#ifndef SHARED_APP_APPLICATION_LOOP_WAKEUP_H
#define SHARED_APP_APPLICATION_LOOP_WAKEUP_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CLoopWakeup {
 public:
  bool Wait(int32_t milliseconds);
  void Wake();

 private:
  std::mutex mutex;
  std::condition_variable signal;
  bool pending = false;  // a Wake not yet consumed by a Wait
};

#endif  // SHARED_APP_APPLICATION_LOOP_WAKEUP_H
