// CWebFolderCopier: the bytes of a COPY, and of a file MOVE between two file systems,
// written by a worker thread of its own, so that a file of any size holds the main loop
// (every other client's greeting and request) not at all; the request is answered once
// its copy has ended (web_folder.h lands it then).
//
// Interface:
//   Copy(source, target) -> the copy, queued: the worker writes the source's bytes (its
//       permission bits and times too) to target, a file the caller made for it, under a
//       temporary name beside it renamed over it at the end, so that the target holds
//       either nothing or the whole copy;
//   CWebFolderCopy: IsDone() and Succeeded(), read on any thread.
//
// Concurrency: the queue is guarded by the lock; the worker copies one file at a time, in
// the order asked, and sets a copy's outcome once, after its last byte.
//
// Lifetime: the destructor stops the worker between two blocks; the copy cut short and
// those still queued end as failed, so that nothing waits for them for ever.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_COPIER_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_COPIER_H

#include <atomic>
#include <cstdint>
#include <deque>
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

class CWebFolderCopier {
 public:
  CWebFolderCopier();
  ~CWebFolderCopier();
  CWebFolderCopier(const CWebFolderCopier&) = delete;
  CWebFolderCopier& operator=(const CWebFolderCopier&) = delete;

  std::shared_ptr<CWebFolderCopy> Copy(const std::string& source, const std::string& target);

 private:
  class CWorker : public CThread {
   public:
    explicit CWorker(CWebFolderCopier& owner);
    ~CWorker() override;
    int32_t RunOnce() override;

   private:
    CWebFolderCopier& copier;
  };

  std::shared_ptr<CWebFolderCopy> Take();

  std::mutex lock;
  std::deque<std::shared_ptr<CWebFolderCopy>> queue;
  // Last, so that it stops before the queue goes.
  std::unique_ptr<CWorker> worker;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_COPIER_H
