// Tests of the worker-thread base: the pauses its settings give, the life of a thread
// object (one start, OnInit refusing, the default single step), prompt stops in every
// pause, the pause between steps, a wake ending an idle sleep, Stop waiting out a running
// step, and objects deleted while their thread runs.
#include "shared/base/threads/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/platform/native_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds for "at once": far below the pauses under test and far above what a loaded
// two-core CI machine needs to wake a thread.
constexpr milliseconds kPrompt{1000};

milliseconds Since(Clock::time_point begin) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
}

TEST(ThreadPauses, FollowTheSettings) {
  struct Case {
    int32_t setting;
    int64_t startDelay;  // whole 100 ms
    int64_t stepPause;   // up to 100 ms as is, then whole 50 ms
    int64_t sleep;       // up to 50 ms as is, then 50 ms steps rounded up
  };
  const Case cases[] = {
      {-5, 0, 0, 0},     {0, 0, 0, 0},       {1, 0, 1, 1},       {50, 0, 50, 50},
      {51, 0, 51, 100},  {99, 0, 99, 100},   {100, 100, 100, 100}, {101, 100, 100, 150},
      {120, 100, 100, 150}, {149, 100, 100, 150}, {150, 100, 150, 150}, {250, 200, 250, 250},
      {0x7FFFFFFF, 2147483600, 2147483600, 2147483650},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(StartDelayPauseMs(item.setting), item.startDelay) << item.setting;
    EXPECT_EQ(StepPauseMs(item.setting), item.stepPause) << item.setting;
    EXPECT_EQ(StopAwareSleepMs(item.setting), item.sleep) << item.setting;
  }
}

// A worker whose hooks are scripted by the test; it stops in its own destructor, as
// every derived class with members of its own must.
class ScriptedThread : public CThread {
 public:
  explicit ScriptedThread(const char* threadName = "ScriptedThread") : CThread(threadName) {}
  ~ScriptedThread() override { Stop(); }

  int32_t OnInit() override {
    initCalls.fetch_add(1);
    return initAnswer;
  }
  int32_t RunOnce() override {
    stepTimes.push_back(Clock::now());  // the thread's own; read after it finished
    int32_t step = steps.fetch_add(1) + 1;
    if (onStep) onStep(*this);
    firstStepDone.count_down(step == 1 ? 1 : 0);
    return step < stepsWanted ? 1 : 0;
  }

  int32_t initAnswer = 1;
  int32_t stepsWanted = 1 << 30;
  void (*onStep)(ScriptedThread&) = nullptr;
  std::atomic<int32_t> initCalls{0};
  std::atomic<int32_t> steps{0};
  std::vector<Clock::time_point> stepTimes;
  std::latch firstStepDone{1};
};

void WaitFinished(CThread& thread) {
  while (thread.IsFinished() == 0) std::this_thread::sleep_for(milliseconds(1));
}

TEST(Thread, RunsAtMostOnce) {
  ScriptedThread thread;
  thread.stepsWanted = 2;
  EXPECT_EQ(thread.IsFinished(), 1);
  ASSERT_EQ(thread.Start(nullptr, 0), 1);
  EXPECT_EQ(thread.Start(nullptr, 0), 0);
  WaitFinished(thread);
  EXPECT_EQ(thread.steps.load(), 2);
  EXPECT_EQ(thread.Start(nullptr, 0), 0);  // also after the body ended
  EXPECT_EQ(thread.Stop(), 1);
  EXPECT_EQ(thread.steps.load(), 2);
  EXPECT_EQ(thread.initCalls.load(), 1);
}

TEST(Thread, OnInitRefusingMeansNoStep) {
  ScriptedThread thread;
  thread.initAnswer = 0;
  int marker = 0;
  ASSERT_EQ(thread.Start(&marker, 0), 1);
  WaitFinished(thread);
  EXPECT_EQ(thread.initCalls.load(), 1);
  EXPECT_EQ(thread.steps.load(), 0);
  EXPECT_EQ(thread.GetArgument(), &marker);
}

TEST(Thread, DefaultStepRunsOnceAndNeverStartedStopsAtOnce) {
  std::atomic<int32_t> visits{0};
  class OneStep : public CThread {
   public:
    explicit OneStep(std::atomic<int32_t>* counter) : CThread(nullptr), visits(counter) {}
    ~OneStep() override { Stop(); }
    int32_t OnInit() override {
      visits->fetch_add(1);
      return 1;
    }
    std::atomic<int32_t>* visits;
  };
  OneStep thread(&visits);
  EXPECT_EQ(thread.GetName(), nullptr);
  ASSERT_EQ(thread.Start(nullptr, 0), 1);
  WaitFinished(thread);  // the default RunOnce answered 0 after one step
  EXPECT_EQ(visits.load(), 1);

  // A thread that never ran has nothing to wait for: Stop answers at once and leaves it
  // finished (its wait would otherwise poll for a finished flag that nobody sets).
  CThread idle("idle");
  EXPECT_EQ(idle.Stop(), 1);
  EXPECT_EQ(idle.IsFinished(), 1);
}

TEST(Thread, StopsPromptlyInEveryPause) {
  struct Case {
    const char* what;
    int32_t startDelayMs;
    int32_t intervalMs;
    bool stepExpected;
  };
  const Case cases[] = {
      {"start delay", 10000, 0, false},
      {"long interval", 0, 10000, true},
      {"short interval", 0, 100, true},
  };
  for (const Case& item : cases) {
    ScriptedThread thread;
    thread.SetInterval(item.intervalMs);
    ASSERT_EQ(thread.Start(nullptr, item.startDelayMs), 1) << item.what;
    EXPECT_EQ(thread.GetStartDelay(), item.startDelayMs);
    if (item.stepExpected) thread.firstStepDone.wait();
    auto begin = Clock::now();
    EXPECT_EQ(thread.Stop(), 1) << item.what;
    EXPECT_LT(Since(begin), kPrompt) << item.what;
    EXPECT_EQ(thread.IsFinished(), 1);
    EXPECT_EQ(thread.steps.load(), item.stepExpected ? 1 : 0) << item.what;
  }
}

TEST(Thread, StepsAreTheIntervalPlusTenMillisecondsApart) {
  ScriptedThread thread;
  thread.SetInterval(30);
  thread.stepsWanted = 3;
  ASSERT_EQ(thread.Start(nullptr, 0), 1);
  WaitFinished(thread);
  ASSERT_EQ(thread.stepTimes.size(), 3u);
  for (size_t step = 1; step < thread.stepTimes.size(); ++step) {
    EXPECT_GE(thread.stepTimes[step] - thread.stepTimes[step - 1], milliseconds(40)) << step;
  }
}

TEST(Thread, StartDelayComesBeforeTheFirstStep) {
  ScriptedThread thread;
  thread.stepsWanted = 1;
  auto begin = Clock::now();
  ASSERT_EQ(thread.Start(nullptr, 150), 1);  // one whole 100 ms
  WaitFinished(thread);
  ASSERT_EQ(thread.stepTimes.size(), 1u);
  EXPECT_GE(thread.stepTimes[0] - begin, milliseconds(100));
}

TEST(Thread, SleepUnlessStoppedEndsOnAStopRequest) {
  CThread thread("sleeper");
  auto begin = Clock::now();
  thread.SleepUnlessStopped(20);
  EXPECT_GE(Since(begin), milliseconds(20));

  thread.RequestStop();
  EXPECT_EQ(thread.IsStopRequested(), 1);
  // Returning at all shows the stop request ended the sleep: a minute is far beyond the
  // test's time-out.
  thread.SleepUnlessStopped(60000);
  thread.SetStopRequested(0);

  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(20));
    thread.RequestStop();
  });
  begin = Clock::now();
  thread.SleepUnlessStopped(60000);
  EXPECT_LT(Since(begin), kPrompt);
  stopper.join();
}

// A wake ends the sleep under way, or the next one when it came before; it is taken by
// one sleep only, and a plain SleepUnlessStopped ignores it.
TEST(Thread, SleepUntilWokenEndsOnAWakeKeptForTheNextSleep) {
  CThread thread("sleeper");
  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(20));
    thread.Wake();
  });
  auto begin = Clock::now();
  thread.SleepUntilWoken(60000);
  EXPECT_LT(Since(begin), kPrompt);
  waker.join();

  thread.Wake();
  begin = Clock::now();
  thread.SleepUnlessStopped(30);
  EXPECT_GE(Since(begin), milliseconds(30));
  thread.SleepUntilWoken(60000);  // returns: the wake was kept
  begin = Clock::now();
  thread.SleepUntilWoken(30);
  EXPECT_GE(Since(begin), milliseconds(30));

  thread.RequestStop();
  thread.SleepUntilWoken(60000);  // returns: a stop ends it as well
}

TEST(Thread, StopWaitsOutARunningStep) {
  ScriptedThread thread;
  static std::atomic<bool> stepEnded;
  stepEnded = false;
  // A step that does not look at the stop flag: Stop must not return before it ends.
  thread.onStep = [](ScriptedThread&) {
    std::this_thread::sleep_for(milliseconds(60));
    stepEnded = true;
  };
  ASSERT_EQ(thread.Start(nullptr, 0), 1);
  while (thread.steps.load() == 0) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(thread.Stop(), 1);
  EXPECT_TRUE(stepEnded.load());
  EXPECT_EQ(thread.steps.load(), 1);
}

TEST(Thread, StopOnItsOwnThreadOnlyAsks) {
  ScriptedThread thread;
  static std::atomic<int32_t> stopAnswer;
  stopAnswer = -1;
  thread.onStep = [](ScriptedThread& self) { stopAnswer = self.Stop(); };
  ASSERT_EQ(thread.Start(nullptr, 0), 1);
  WaitFinished(thread);
  EXPECT_EQ(stopAnswer.load(), 0);
  EXPECT_EQ(thread.steps.load(), 1);
}

TEST(Thread, HasItsNameIdAndStack) {
  struct Seen {
    std::string name;
    size_t stack = 0;
    uint32_t id = 0;
  };
  static Seen seen;
  ScriptedThread thread("EmailStoreReaperThread");
  thread.stepsWanted = 1;
  thread.onStep = [](ScriptedThread&) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    seen.id = CurrentThreadId();
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &seen.stack);
      pthread_attr_destroy(&attributes);
    }
  };
  EXPECT_STREQ(thread.GetName(), "EmailStoreReaperThread");
  ASSERT_EQ(thread.Start(nullptr, 0), 1);
  const uint32_t id = thread.GetThreadId();
  EXPECT_NE(id, 0u);
  WaitFinished(thread);
  EXPECT_EQ(seen.name, "EmailStoreReape");
  EXPECT_EQ(seen.id, id);
  EXPECT_GE(seen.stack, size_t{kThreadStackSize});
}

// A busy worker that counts into the test's counter, which outlives it.
class CountingThread : public CThread {
 public:
  explicit CountingThread(std::atomic<int64_t>* counter)
      : CThread("CountingThread"), count(counter) {}
  ~CountingThread() override { Stop(); }
  int32_t RunOnce() override {
    count->fetch_add(1);
    return 1;
  }
  std::atomic<int64_t>* const count;
};

TEST(Thread, DeletedWhileRunningStopsAndWaitsForTheBody) {
  std::atomic<int64_t> count{0};
  for (int round = 0; round < 20; ++round) {
    auto thread = std::make_unique<CountingThread>(&count);
    ASSERT_EQ(thread->Start(nullptr, 0), 1);
    if (round % 2 == 1) std::this_thread::sleep_for(milliseconds(2));
    // The base part must outlive the body's last steps after finished is set; the
    // sanitizers see any use of the object after this.
    thread.reset();
  }
  const int64_t settled = count.load();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(count.load(), settled);  // no body is left running
}

}  // namespace
