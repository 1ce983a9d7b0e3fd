// Test helper: the processor time of the calling thread, for bounds on the work a piece of
// code does. The process's time (std::clock) would also count other threads, such as a
// sanitizer runtime's own, whose work grows with what the process did before.
//
// Interface: ThreadCpuSeconds() -> seconds of processor time the calling thread has used.
#ifndef SHARED_BASE_TESTING_THREAD_CPU_TIME_H
#define SHARED_BASE_TESTING_THREAD_CPU_TIME_H

#include <ctime>

inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

#endif  // SHARED_BASE_TESTING_THREAD_CPU_TIME_H
