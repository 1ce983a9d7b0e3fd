// Web folders' usage counted on a worker thread (see web_folder_usage_counter.h).
#include "mailserver/webapps/webfolders/web_folder_usage_counter.h"

#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"

namespace {

constexpr char kCounterThreadName[] = "WebFolderUsage";
// The idle wait: Ask and Stop end it at once; the time-out only bounds a stop asked
// through the base class alone.
constexpr int32_t kIdleWaitMs = 5000;

}  // namespace

namespace {

// Walks to the end, or until stopped; false when stopped.
bool WalkThrough(CWebFolderUsageWalk& walk, int32_t perStep, const std::function<void()>& beforeStep,
                 const std::function<bool()>& stopped) {
  for (;;) {
    if (beforeStep) beforeStep();
    if (stopped && stopped()) return false;
    if (!walk.Step(perStep)) return true;
  }
}

// The walk's figures, with the remover's figure as it stood when the walk ended: the disk
// as it is while nothing is removed, so that what the remover took away before is not in
// it and what it takes away later comes off the count then.
bool CountWith(CWebFolderUsageWalk& walk, const char* folder, CWebFolderRemovals* removals, int32_t perStep,
               const std::function<void()>& beforeStep, const std::function<bool()>& stopped,
               SWebFolderUsage& usage) {
  bool ended = false;
  const auto count = [&] { ended = WalkThrough(walk, perStep, beforeStep, stopped); };
  int64_t released = 0;
  if (removals != nullptr) {
    released = removals->CountStill(folder, count);
  } else {
    count();
  }
  usage = walk.GetUsage();
  usage.released = released;
  return ended;
}

}  // namespace

SWebFolderUsage CountWebFolderUsage(const char* folder, CWebFolderRemovals* removals) {
  CWebFolderUsageWalk walk(folder != nullptr ? folder : "");
  SWebFolderUsage usage;
  CountWith(walk, folder, removals, kWebFolderEntriesPerStep, std::function<void()>(), std::function<bool()>(),
            usage);
  return usage;
}

void CWebFolderRecount::Run(int32_t perStep, const std::function<void()>& beforeStep,
                            const std::function<bool()>& stopped) {
  if (CountWith(walk, folder.c_str(), removals, perStep, beforeStep, stopped, usage)) {
    done.store(true, std::memory_order_release);
  }
}

CWebFolderUsageCounter::CWebFolderUsageCounter(std::function<void()> wakeAsker, int32_t entriesPerStep,
                                               std::function<void()> beforeStep)
    : CThread(kCounterThreadName),
      wake(std::move(wakeAsker)),
      perStep(entriesPerStep),
      beforeEachStep(std::move(beforeStep)) {}

CWebFolderUsageCounter::~CWebFolderUsageCounter() { Stop(); }

std::shared_ptr<CWebFolderRecount> CWebFolderUsageCounter::Ask(const char* folder, CWebFolderRemovals* removals) {
  auto recount = std::make_shared<CWebFolderRecount>(folder != nullptr ? folder : "", removals);
  {
    std::lock_guard<std::mutex> lock(queueLock);
    queue.push_back(recount);
  }
  // The first count starts the worker; without a worker the count is made on the spot.
  if (!workerAsked) {
    workerAsked = true;
    workerRunning = Start(nullptr, 0) != 0;
  }
  if (!workerRunning) {
    std::lock_guard<std::mutex> lock(queueLock);
    queue.clear();
    recount->Run(perStep, beforeEachStep, std::function<bool()>());
    return recount;
  }
  Wake();
  return recount;
}

int32_t CWebFolderUsageCounter::RunOnce() {
  std::shared_ptr<CWebFolderRecount> next;
  {
    std::lock_guard<std::mutex> lock(queueLock);
    // Counts nobody waits for any more are dropped unmade.
    while (next == nullptr && !queue.empty()) {
      next = queue.front().lock();
      queue.pop_front();
    }
  }
  if (next == nullptr) {
    SleepUntilWoken(kIdleWaitMs);
    return 1;
  }
  next->Run(perStep, beforeEachStep, [this] { return IsStopRequested() != 0; });
  if (wake) wake();
  return 1;
}
