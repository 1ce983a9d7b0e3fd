// CArchiveHTTPClient: the archive client's multiplexed HTTP client, which also takes jobs
// from threads other than the main loop (the importers' flushes of the Input store and
// their status requests, the export thread).
//
// Interface:
//   Submit(job) -> 1: on the loop's thread the job is queued at once; from any other
//     thread it waits in a locked hand-over list, the wake-up (when set) ends the loop's
//     wait, and the loop queues it at the start of its next pass (AddSockets);
//   SetWakeup(function): what ends the loop's wait;
//   HasHandedJobs(): jobs still waiting for the loop.
//
// The job list itself stays main-loop only (CHTTPClient): nothing but the hand-over list
// is touched from another thread. The loop's thread is the one that built the client,
// and afterwards the one that runs AddSockets.
#ifndef MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_HTTP_CLIENT_H
#define MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_HTTP_CLIENT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/web/client/http_client.h"

class CArchiveHTTPClient : public CHTTPClient {
 public:
  explicit CArchiveHTTPClient(const char* clientName);
  ~CArchiveHTTPClient() override;

  int32_t Submit(CHTTPJob* job);
  void SetWakeup(std::function<void()> wake);
  bool HasHandedJobs();
  void AddSockets(CSocketSet& set) override;

 private:
  void QueueHandedJobs();

  std::atomic<std::thread::id> loopThread;
  std::mutex handLock;  // guards handed and wakeup
  std::vector<std::unique_ptr<CHTTPJob>> handed;
  std::function<void()> wakeup;
};

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_HTTP_CLIENT_H
