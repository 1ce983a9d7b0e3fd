// CWebFolderUsageCounter: counts the usage of web folders' trees on a worker thread of
// its own, so that a recount of a folder of any size never holds the main loop; the
// folders go on with their last known count meanwhile (web_folder.h).
//
// Interface:
//   SWebFolderUsage: what a count finds: the quota bytes (every file's bytes and a block
//       of kWebFolderEntryBytes per entry below the folder), the entries, the newest
//       modification time in the tree, the folder's creation time, and what the remover
//       had taken away from the folder when the walk ran (web_folder_removals.h).
//   CountWebFolderUsage(folder, removals) -> the figures of the folder tree as it is now,
//       counted on the calling thread; with a remover (may be null) the walk runs while
//       it removes nothing (CountStill), what it hid still counted.
//   CWebFolderRecount: one count asked for: GetFolder(), HasStarted() and IsDone() (any
//       thread), and GetUsage() once done.
//   CWebFolderUsageCounter(wake): the worker, not started; wake (may be empty) is called
//       on the worker each time a count is done, so that whoever waits for it looks.
//   Ask(folder, removals) -> the count of the folder, queued (removals as for
//       CountWebFolderUsage, outliving the counter); counts run one at a time in the
//       order asked (the thread starts with the first; when it cannot, the count is made
//       at once). Asked from one thread (the main loop).
//
// Lifetime: the counter holds only weak references to what it was asked: a count whose
// asker let go of it (a folder destroyed or reloaded) is skipped, and one that ends
// after its asker is gone writes into an object nobody reads any more. The destructor
// stops the worker and waits for the count it is in, if any.
//
// Concurrency: the queue is guarded by the counter's lock; a count's figures are written
// by the worker before it sets the done flag (release) and read by the asker only after
// it saw the flag (acquire).
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_COUNTER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_COUNTER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shared/base/threads/thread.h"
#include "shared/base/time/time_value.h"

class CWebFolderRemovals;

struct SWebFolderUsage {
  int64_t bytes = 0;
  int32_t entries = 0;
  TimeValue newest = 0;
  TimeValue created = 0;
  int64_t released = 0;
};

SWebFolderUsage CountWebFolderUsage(const char* folder, CWebFolderRemovals* removals);

class CWebFolderRecount {
 public:
  CWebFolderRecount(std::string folderPath, CWebFolderRemovals* remover)
      : folder(std::move(folderPath)), removals(remover) {}

  const std::string& GetFolder() const { return folder; }
  // Whether the walk of the folder began: a change made before it is seen by it.
  bool HasStarted() const { return started.load(std::memory_order_acquire); }
  bool IsDone() const { return done.load(std::memory_order_acquire); }
  const SWebFolderUsage& GetUsage() const { return usage; }
  // On the worker: counts, then marks the count done.
  void Run();

 private:
  const std::string folder;
  CWebFolderRemovals* const removals;  // borrowed; may be null
  SWebFolderUsage usage;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
};

class CWebFolderUsageCounter : public CThread {
 public:
  explicit CWebFolderUsageCounter(std::function<void()> wakeAsker);
  ~CWebFolderUsageCounter() override;

  std::shared_ptr<CWebFolderRecount> Ask(const char* folder, CWebFolderRemovals* removals);

  int32_t RunOnce() override;

 private:
  const std::function<void()> wake;
  // Asked from the main loop only: whether the worker was started, and runs.
  bool workerAsked = false;
  bool workerRunning = false;
  std::mutex queueLock;  // guards queue
  std::deque<std::weak_ptr<CWebFolderRecount>> queue;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_USAGE_COUNTER_H
