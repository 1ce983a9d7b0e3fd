// Web folders' usage counted on a worker thread (see web_folder_usage_counter.h).
#include "mailserver/webapps/webfolders/web_folder_usage_counter.h"

#include <algorithm>
#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"

namespace {

constexpr char kCounterThreadName[] = "WebFolderUsage";
// The idle wait: Ask and Stop end it at once; the time-out only bounds a stop asked
// through the base class alone.
constexpr int32_t kIdleWaitMs = 5000;

}  // namespace

SWebFolderUsage CountWebFolderUsage(const char* folder, CWebFolderRemovals* removals) {
  SWebFolderUsage usage;
  usage.created = GetPathCreatedTime(folder);
  int64_t size = 0;
  const auto walk = [&] { GetFolderStats(folder, true, &usage.newest, &usage.entries, &size); };
  // The disk as it is while nothing is removed: what the remover took away before is
  // not in it, what it takes away later comes off the count then.
  if (removals != nullptr) {
    usage.released = removals->CountStill(folder, walk);
  } else {
    walk();
  }
  // The published folder itself is not charged; everything in it is.
  usage.bytes = size + std::max(usage.entries - 1, 0) * kWebFolderEntryBytes;
  return usage;
}

void CWebFolderRecount::Run() {
  started.store(true, std::memory_order_release);
  usage = CountWebFolderUsage(folder.c_str(), removals);
  done.store(true, std::memory_order_release);
}

CWebFolderUsageCounter::CWebFolderUsageCounter(std::function<void()> wakeAsker)
    : CThread(kCounterThreadName), wake(std::move(wakeAsker)) {}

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
    recount->Run();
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
  next->Run();
  if (wake) wake();
  return 1;
}
