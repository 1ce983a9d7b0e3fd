// CThread: the body's loop, its stop-aware pauses, and the stop and finish handshake.
#include "shared/base/threads/thread.h"

#include <chrono>
#include <cstring>

#include "shared/base/threads/single_lock.h"

namespace {

// Runs a derived class's step in a loop on its own thread and lets other threads stop or wake it.
// Start marks the object unfinished before it creates the thread; Run then calls OnInit, waits out
// the start delay and repeats the step. The pauses wait on stopSignal under stopLock, so a stop
// request cuts them short. Run ends by setting finished and then signalling, which is what Stop
// waits for.
constexpr int32_t kStartDelayUnitMs = 100;
constexpr int32_t kSingleSleepMaxMs = 100;
constexpr int32_t kSleepStepMs = 50;
constexpr int32_t kPauseBetweenStepsMs = 10;
constexpr int32_t kStopPollMs = 50;

}  // namespace

int64_t StartDelayPauseMs(int32_t startDelayMs) {
  // Integer division drops the remainder: 250 gives 200, and 99 gives no delay.
  return startDelayMs > 0 ? int64_t{startDelayMs} / kStartDelayUnitMs * kStartDelayUnitMs : 0;
}

int64_t StepPauseMs(int32_t intervalMs) {
  if (intervalMs <= 0) return 0;
  if (intervalMs <= kSingleSleepMaxMs) return intervalMs;
  return int64_t{intervalMs} / kSleepStepMs * kSleepStepMs;
}

int64_t StopAwareSleepMs(int32_t milliseconds) {
  if (milliseconds <= 0) return 0;
  if (milliseconds <= kSleepStepMs) return milliseconds;
  // Rounds up: 51 gives (51 + 49) / 50 * 50 = 100. The sum is 64-bit because 0x7FFFFFFF + 49 would
  // overflow int32_t.
  return (int64_t{milliseconds} + kSleepStepMs - 1) / kSleepStepMs * kSleepStepMs;
}

CThread::CThread(const char* threadName)
    : name(threadName != nullptr ? strdup(threadName) : nullptr) {}

CThread::~CThread() {
  Stop();
  // The body may still be between setting finished and returning; joining makes sure it
  // has left before the object goes.
  if (!nativeThread.Join()) nativeThread.Detach();
}

int32_t CThread::Start(void* startArgument, int32_t delayMs) {
  // The exchange lets one of several concurrent callers through; a failed thread creation leaves
  // started at 1 too.
  if (started.exchange(1) != 0) return 0;
  if (delayMs != 0) startDelayMs = delayMs;
  // Must precede the thread's creation: done later, it could overwrite the 1 set by a body that
  // ended quickly, and Stop would poll for ever.
  SetFinished(0);
  argument = startArgument;
  {
    std::lock_guard<std::mutex> lock(stopLock);
    stopRequested = 0;
    bodyEnded = false;
  }
  if (CreateOSThread(&CThread::ThreadEntry, this) != 0) return 1;
  // No body will ever set finished: set it here, or Stop (and the destructor) would
  // wait for ever.
  SetFinished(1);
  SignalBodyEnded();
  return 0;
}

int32_t CThread::OnInit() { return 1; }

int32_t CThread::RunOnce() { return 0; }

int32_t CThread::CreateOSThread(NativeThreadEntry entry, void* parameter) {
  return nativeThread.Start(name.get(), stackSize, entry, parameter) ? 1 : 0;
}

void CThread::ThreadEntry(void* thread) { static_cast<CThread*>(thread)->Run(); }

void CThread::Run() {
  if (OnInit() != 0) {
    WaitUnlessStopped(StartDelayPauseMs(startDelayMs));
    if (IsStopRequested() == 0) {
      int32_t result;
      do {
        result = RunOnceAndWait();
        WaitUnlessStopped(kPauseBetweenStepsMs);
      } while (result != 0 && IsStopRequested() == 0);
    }
  }
  // finished goes first, so a Stop woken by the signal reads 1 and leaves its loop.
  SetFinished(1);
  SignalBodyEnded();
}

int32_t CThread::RunOnceAndWait() {
  int32_t result;
  {
    // The inner scope frees finishedLock before the pause, so IsFinished waits for a step but not
    // for a long interval.
    CSingleLock stepLock(&finishedLock, 1);
    result = RunOnce();
  }
  WaitUnlessStopped(StepPauseMs(intervalMs.load()));
  return result;
}

void CThread::RequestStop() { SetStopRequested(1); }

int32_t CThread::Stop() {
  SetStopRequested(1);
  if (nativeThread.IsCurrent()) return 0;
  while (IsFinished() == 0) {
    std::unique_lock<std::mutex> lock(stopLock);
    stopSignal.wait_for(lock, std::chrono::milliseconds(kStopPollMs),
                        [this] { return bodyEnded; });
  }
  return 1;
}

int32_t CThread::IsStopRequested() {
  std::lock_guard<std::mutex> lock(stopLock);
  return stopRequested;
}

void CThread::SetStopRequested(int32_t value) {
  std::lock_guard<std::mutex> lock(stopLock);
  stopRequested = value;
  if (value != 0) stopSignal.notify_all();
}

int32_t CThread::IsFinished() {
  CSingleLock lock(&finishedLock, 1);
  return finished;
}

void CThread::SetFinished(int32_t value) {
  CSingleLock lock(&finishedLock, 1);
  finished = value;
}

void CThread::SleepUnlessStopped(int32_t milliseconds) {
  WaitUnlessStopped(StopAwareSleepMs(milliseconds));
}

void CThread::Wake() {
  std::lock_guard<std::mutex> lock(stopLock);
  woken = true;
  stopSignal.notify_all();
}

void CThread::SleepUntilWoken(int32_t milliseconds) {
  const int64_t pause = StopAwareSleepMs(milliseconds);
  std::unique_lock<std::mutex> lock(stopLock);
  if (pause > 0) {
    stopSignal.wait_for(lock, std::chrono::milliseconds(pause), [this] { return stopRequested != 0 || woken; });
  }
  // Cleared however the sleep ended, by time-out, stop or a zero pause too, so a wake does not
  // outlast one sleep.
  woken = false;
}

void CThread::WaitUnlessStopped(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  std::unique_lock<std::mutex> lock(stopLock);
  // Wake notifies the same stopSignal; the predicate sends this wait back to sleep unless a stop
  // was requested.
  stopSignal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this] { return stopRequested != 0; });
}

void CThread::SignalBodyEnded() {
  std::lock_guard<std::mutex> lock(stopLock);
  bodyEnded = true;
  stopSignal.notify_all();
}
