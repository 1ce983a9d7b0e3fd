// CArchiveHTTPClient: the archive client's multiplexed HTTP client, which also takes jobs
// from threads other than the main loop (the importers' status requests, the export
// thread), and work for the main loop from them (the replies the archiver's hand-over
// thread got, applied where the reply fields live).
//
// Interface:
//   Submit(job) -> 1: on the loop's thread the job is queued at once; from any other
//     thread it waits in a locked hand-over list, the wake-up (when set) ends the loop's
//     wait, and the loop queues it at the start of its next pass (AddSockets);
//   Post(task) -> 1: the task runs on the loop's thread at the start of its next pass
//     (at once when called there), woken as for Submit;
//   SetWakeup(function): what ends the loop's wait;
//   HasHandedJobs(): jobs or tasks still waiting for the loop.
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
  int32_t Post(std::function<void()> task);
  void SetWakeup(std::function<void()> wake);
  bool HasHandedJobs();
  void AddSockets(CSocketSet& set) override;

 private:
  void QueueHandedJobs();

  std::atomic<std::thread::id> loopThread;
  std::mutex handLock;  // guards handed, tasks and wakeup
  std::vector<std::unique_ptr<CHTTPJob>> handed;
  std::vector<std::function<void()>> tasks;
  std::function<void()> wakeup;
};

#endif  // MAILSERVER_APP_ARCHIVE_CLIENT_ARCHIVE_HTTP_CLIENT_H
