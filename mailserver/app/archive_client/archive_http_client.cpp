// CArchiveHTTPClient: jobs handed to the main loop's HTTP client from other threads (see
// archive_http_client.h).
#include "mailserver/app/archive_client/archive_http_client.h"

#include <utility>

// Keeps the base client on one thread: a job or task from elsewhere waits in a list under handLock
// until the loop thread's next AddSockets call picks it up, while the same call from the loop
// thread acts at once. Each pass records its thread, so the loop may run on another thread than
// the constructor's.
CArchiveHTTPClient::CArchiveHTTPClient(const char* clientName)
    : CHTTPClient(clientName), loopThread(std::this_thread::get_id()) {}

CArchiveHTTPClient::~CArchiveHTTPClient() = default;

int32_t CArchiveHTTPClient::Submit(CHTTPJob* job) {
  if (job == nullptr) return 0;
  if (std::this_thread::get_id() == loopThread.load()) return QueueJob(job);
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(handLock);
    handed.emplace_back(job);
    wake = wakeup;
  }
  // Called without the lock, so a wake function that uses this object can't deadlock on it.
  if (wake) wake();
  return 1;
}

int32_t CArchiveHTTPClient::Post(std::function<void()> task) {
  if (!task) return 0;
  if (std::this_thread::get_id() == loopThread.load()) {
    task();
    return 1;
  }
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(handLock);
    tasks.push_back(std::move(task));
    wake = wakeup;
  }
  if (wake) wake();
  return 1;
}

void CArchiveHTTPClient::SetWakeup(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(handLock);
  wakeup = std::move(wake);
}

bool CArchiveHTTPClient::HasHandedJobs() {
  std::lock_guard<std::mutex> guard(handLock);
  return !handed.empty() || !tasks.empty();
}

void CArchiveHTTPClient::QueueHandedJobs() {
  std::vector<std::unique_ptr<CHTTPJob>> taken;
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> guard(handLock);
    // Swapping frees the lock before tasks run, so other threads can hand over more meanwhile;
    // that work waits for the next pass.
    taken.swap(handed);
    work.swap(tasks);
  }
  for (std::function<void()>& task : work) task();
  for (std::unique_ptr<CHTTPJob>& job : taken) QueueJob(job.release());
}

void CArchiveHTTPClient::AddSockets(CSocketSet& set) {
  loopThread.store(std::this_thread::get_id());
  QueueHandedJobs();
  CHTTPClient::AddSockets(set);
}
