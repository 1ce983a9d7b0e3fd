// Tests of the platform's threads: the identifier is known when Start returns, the name
// is cut to what the kernel keeps, the stack has the size asked for, and a thread cannot
// join itself.
#include "shared/platform/native_thread.h"

#include <pthread.h>

#include <atomic>
#include <latch>
#include <string>

#include <gtest/gtest.h>

namespace {

// Starts real threads and compares what they see from inside with what their creator sees. Observe
// fills an Observed on the new thread, and the test reads it only after Join, so its plain fields
// need no lock. The later tests use latches to hold a thread at a known point while the creator
// acts on it.
struct Observed {
  uint32_t idInside = 0;
  std::string nameInside;
  size_t stackInside = 0;
  bool isCurrentInside = false;
  bool joinInsideRefused = false;
  NativeThread* thread = nullptr;
};

void Observe(void* parameter) {
  auto* observed = static_cast<Observed*>(parameter);
  observed->idInside = CurrentThreadId();
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  observed->nameInside = name;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &observed->stackInside);
    pthread_attr_destroy(&attributes);
  }
  observed->isCurrentInside = observed->thread->IsCurrent();
  // The refusal comes before Join clears its joinable flag, so the creator can still join the
  // thread afterwards.
  observed->joinInsideRefused = !observed->thread->Join();
}

TEST(NativeThread, StartsWithIdNameAndStack) {
  Observed observed;
  NativeThread thread;
  observed.thread = &thread;
  EXPECT_EQ(thread.ThreadId(), 0u);
  ASSERT_TRUE(thread.Start("AVeryLongWorkerThreadName", 0x200000, &Observe, &observed));
  // No waiting is needed: Start returns only after the new thread has stored its identifier.
  const uint32_t idAtStart = thread.ThreadId();
  EXPECT_NE(idAtStart, 0u);
  EXPECT_NE(idAtStart, CurrentThreadId());
  EXPECT_FALSE(thread.IsCurrent());
  ASSERT_TRUE(thread.Join());
  EXPECT_FALSE(thread.Join());

  EXPECT_EQ(observed.idInside, idAtStart);
  EXPECT_EQ(observed.nameInside, "AVeryLongWorker");  // 15 bytes
  // The system may give more than the 2 MiB asked for, so only the lower bound is checked.
  EXPECT_GE(observed.stackInside, 0x200000u);
  EXPECT_TRUE(observed.isCurrentInside);
  EXPECT_TRUE(observed.joinInsideRefused);
}

TEST(NativeThread, RefusesNullEntryAndSecondStart) {
  NativeThread thread;
  // A null entry is refused before anything is created, so the same object can still be started
  // below.
  EXPECT_FALSE(thread.Start("x", 0, nullptr, nullptr));
  std::latch release(1);
  auto wait = [](void* latch) { static_cast<std::latch*>(latch)->wait(); };
  ASSERT_TRUE(thread.Start("x", 0, wait, &release));  // tiny stack: raised to the minimum
  // The first thread has been neither joined nor detached, which alone makes Start refuse.
  EXPECT_FALSE(thread.Start("x", 0, wait, &release));
  release.count_down();
  EXPECT_TRUE(thread.Join());
}

// The creator counts named down once renaming is done; the thread counts release down once it has
// read its name.
struct Parked {
  std::latch named{1};
  std::latch release{1};
  std::string nameSeen;
};

TEST(NativeThread, NamesAnotherThreadById) {
  Parked parked;
  NativeThread thread;
  ASSERT_TRUE(thread.Start(nullptr, 0, [](void* parameter) {
    auto* state = static_cast<Parked*>(parameter);
    state->named.wait();
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    state->nameSeen = name;
    state->release.count_down();
  }, &parked));
  EXPECT_TRUE(SetThreadNameById(thread.ThreadId(), "renamed-by-id-and-cut"));
  // The empty name is refused without touching the thread, so the earlier name must still be there
  // at the end.
  EXPECT_FALSE(SetThreadNameById(thread.ThreadId(), ""));
  EXPECT_FALSE(SetThreadNameById(0, "x"));
  parked.named.count_down();
  parked.release.wait();
  ASSERT_TRUE(thread.Join());
  // The first 15 bytes of the name asked for.
  EXPECT_EQ(parked.nameSeen, "renamed-by-id-a");
}

}  // namespace
