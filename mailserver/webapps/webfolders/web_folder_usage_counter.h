// CWebFolderUsageCounter: counts the usage of web folders' trees on a worker thread of
// its own, so that a recount of a folder of any size never holds the main loop; the
// folders go on with their last known count meanwhile (web_folder.h).
//
// Interface:
//   SWebFolderUsage (web_folder_usage_walk.h): what a count finds: the quota bytes, the
//       entries, the newest modification time in the tree, the folder's creation time,
//       and what the remover had taken away from the folder when the walk ended
//       (web_folder_removals.h).
//   CountWebFolderUsage(folder, removals) -> the figures of the folder tree as it is now,
//       counted on the calling thread; with a remover (may be null) the walk runs while
//       it removes nothing (CountStill), what it hid still counted.
//   CWebFolderRecount: one count asked for: GetFolder(), GetWalk() (the walk the asker's
//       changes are judged against, CWebFolderUsageWalk::CChange), IsDone() (any
//       thread), and GetUsage() once done.
//   CWebFolderUsageCounter(wake, entriesPerStep, beforeStep): the worker, not started;
//       wake (may be empty) is called on the worker each time a count is done, so that
//       whoever waits for it looks; a walk takes entriesPerStep entries at a time, and
//       beforeStep (may be empty; tests hold a walk with it) is called on the worker
//       before each of its steps.
//   Ask(folder, removals) -> the count of the folder, queued (removals as for
//       CountWebFolderUsage, outliving the counter); counts run one at a time in the
//       order asked (the thread starts with the first; when it cannot, the count is made
//       at once). Asked from one thread (the main loop).
//
// Lifetime: the counter holds only weak references to what it was asked: a count whose
// asker let go of it (a folder destroyed or reloaded) is skipped, and one that ends
// after its asker is gone writes into an object nobody reads any more. The destructor
// stops the worker, which leaves the walk it is in between two steps.
//
// Concurrency: the queue is guarded by the counter's lock; a walk's state by its own
// (web_folder_usage_walk.h); a count's figures are written by the worker before it sets
// the done flag (release) and read by the asker only after it saw the flag (acquire). A
// stop asked of the worker ends the walk it is in between two steps, the count not done.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_COUNTER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_COUNTER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mailserver/webapps/webfolders/web_folder_usage_walk.h"
#include "shared/base/threads/thread.h"

class CWebFolderRemovals;

// Entries a walk takes at a time: a step takes well below a millisecond.
inline constexpr int32_t kWebFolderEntriesPerStep = 64;

SWebFolderUsage CountWebFolderUsage(const char* folder, CWebFolderRemovals* removals);

class CWebFolderRecount {
 public:
  CWebFolderRecount(std::string folderPath, CWebFolderRemovals* remover)
      : folder(std::move(folderPath)), removals(remover), walk(folder) {}

  const std::string& GetFolder() const { return folder; }
  CWebFolderUsageWalk& GetWalk() { return walk; }
  bool IsDone() const { return done.load(std::memory_order_acquire); }
  const SWebFolderUsage& GetUsage() const { return usage; }
  // On the worker: walks `perStep` entries at a time, calling beforeStep (may be empty)
  // before each step, and marks the count done unless stopped() (may be empty) ended it.
  void Run(int32_t perStep, const std::function<void()>& beforeStep, const std::function<bool()>& stopped);

 private:
  const std::string folder;
  CWebFolderRemovals* const removals;  // borrowed; may be null
  CWebFolderUsageWalk walk;
  SWebFolderUsage usage;
  std::atomic<bool> done{false};
};

class CWebFolderUsageCounter : public CThread {
 public:
  explicit CWebFolderUsageCounter(std::function<void()> wakeAsker,
                                  int32_t entriesPerStep = kWebFolderEntriesPerStep,
                                  std::function<void()> beforeStep = std::function<void()>());
  ~CWebFolderUsageCounter() override;

  std::shared_ptr<CWebFolderRecount> Ask(const char* folder, CWebFolderRemovals* removals);

  int32_t RunOnce() override;

 private:
  const std::function<void()> wake;
  const int32_t perStep;
  const std::function<void()> beforeEachStep;
  // Asked from the main loop only: whether the worker was started, and runs.
  bool workerAsked = false;
  bool workerRunning = false;
  std::mutex queueLock;  // guards queue
  std::deque<std::weak_ptr<CWebFolderRecount>> queue;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_COUNTER_H
