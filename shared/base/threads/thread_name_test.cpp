// Thread naming: the calling thread and another thread, by identifier, names cut to the
// kernel's 15 bytes.
#include "shared/base/threads/thread_name.h"

#include <pthread.h>

#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/platform/native_thread.h"

namespace {

// Checks naming by having a worker thread read its own name back, once after it names itself and
// once after the main thread names it by identifier. Two latches fix that order.
std::string CurrentName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadName, NamesCallerAndOtherThreads) {
  std::latch idKnown(1);
  std::latch named(1);
  uint32_t workerId = 0;
  std::string selfNamed;
  std::string byIdNamed;
  std::thread worker([&] {
    SetDebuggerThreadName(kCurrentThreadId, "CallerNamedItselfLong");
    selfNamed = CurrentName();
    workerId = CurrentThreadId();
    // Publishes workerId, which the main thread reads only after its wait.
    idKnown.count_down();
    named.wait();
    byIdNamed = CurrentName();
  });
  idKnown.wait();
  SetDebuggerThreadName(workerId, "NamedFromOutside");
  // Comes before the worker's second reading, so that reading also shows the name survived the
  // null.
  SetDebuggerThreadName(workerId, nullptr);  // ignored
  named.count_down();
  worker.join();
  EXPECT_EQ(selfNamed, "CallerNamedItse");
  EXPECT_EQ(byIdNamed, "NamedFromOutsid");
}

}  // namespace
