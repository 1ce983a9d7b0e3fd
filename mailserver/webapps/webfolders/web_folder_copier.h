// CWebFolderCopier: the bytes of a COPY, and of a file MOVE between two file systems,
// written by a worker thread of its own, so that a file of any size holds the main loop
// (every other client's greeting and request) not at all; the request is answered once
// its copy has ended (web_folder.h lands it then).
//
// Interface:
//   Copy(source, target, owner) -> the copy, queued in its owner's turn: the worker writes
//       the source's bytes (its permission bits and times too) to target, a file the
//       caller made for it, under a temporary name beside it renamed over it at the end,
//       so that the target holds either nothing or the whole copy; null, nothing queued,
//       when the owner has kMostWaitingCopiesPerOwner copies waiting already;
//   SetWake(wake): called on the worker's thread whenever a copy has ended, so that the
//       loop that answers it is woken at once;
//   CWebFolderCopy: IsDone() and Succeeded(), read on any thread.
//
// Sharing: every owner (a user; the clients without one together are one owner) has a
// queue of its own, and the worker takes one copy of each owner in turn: a user's many
// big copies hold another user's small one back by one copy at most.
//
// Concurrency: the queues are guarded by the lock; the worker copies one file at a time
// and sets a copy's outcome once, after its last byte.
//
// Lifetime: the destructor stops the worker between two blocks; the copy cut short and
// those still queued end as failed, so that nothing waits for them for ever.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_COPIER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_COPIER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shared/base/threads/thread.h"

class CWebFolderCopy {
 public:
  CWebFolderCopy(std::string from, std::string to) : source(std::move(from)), target(std::move(to)) {}

  bool IsDone() const { return outcome.load() != kUnderWay; }
  bool Succeeded() const { return outcome.load() == kCopied; }
  const std::string& GetSource() const { return source; }
  const std::string& GetTarget() const { return target; }
  void End(bool copied) { outcome.store(copied ? kCopied : kFailed); }

 private:
  static constexpr int32_t kUnderWay = 0;
  static constexpr int32_t kCopied = 1;
  static constexpr int32_t kFailed = 2;

  const std::string source;
  const std::string target;
  std::atomic<int32_t> outcome{kUnderWay};
};

// The copies one owner may have waiting for the worker: past them a COPY is refused at
// once rather than held for the time of every copy before it.
inline constexpr size_t kMostWaitingCopiesPerOwner = 8;

class CWebFolderCopier {
 public:
  CWebFolderCopier();
  ~CWebFolderCopier();
  CWebFolderCopier(const CWebFolderCopier&) = delete;
  CWebFolderCopier& operator=(const CWebFolderCopier&) = delete;

  std::shared_ptr<CWebFolderCopy> Copy(const std::string& source, const std::string& target,
                                       const std::string& owner);
  void SetWake(std::function<void()> wake);

 private:
  class CWorker : public CThread {
   public:
    explicit CWorker(CWebFolderCopier& owner);
    ~CWorker() override;
    int32_t RunOnce() override;

   private:
    CWebFolderCopier& copier;
  };

  // The next copy in turn (null: none), and the wake to call once it has ended.
  std::shared_ptr<CWebFolderCopy> Take(std::function<void()>& wake);

  std::mutex lock;
  std::map<std::string, std::deque<std::shared_ptr<CWebFolderCopy>>> waiting;  // by owner
  std::deque<std::string> turns;  // the owners with copies waiting, the next served first
  std::function<void()> wakeOnEnd;
  // Last, so that it stops before the queue goes.
  std::unique_ptr<CWorker> worker;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_COPIER_H
