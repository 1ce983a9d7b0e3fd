// CStatisticsGetThread: one blocking GET of the archive service's statistics.
#include "mailserver/app/archive_client/statistics_get_thread.h"

#include <memory>

#include "shared/base/threads/single_lock.h"
#include "shared/web/client/web_client.h"

// Runs one blocking GET on its own thread and keeps the outcome for polling. SetURL stores the
// address before it starts the thread, RunOnce publishes the result under the object lock, and
// IsDone and GetResult read it under the same lock.
CStatisticsGetThread::CStatisticsGetThread() : CThread("StatisticsGet") {}

// Stops the thread while the strings it uses still exist.
CStatisticsGetThread::~CStatisticsGetThread() { Stop(); }

int32_t CStatisticsGetThread::SetURL(const char* newUrl) {
  url.AssignCString(newUrl != nullptr ? newUrl : "");
  return Start(nullptr, 0);
}

int32_t CStatisticsGetThread::RunOnce() {
  CWebClient client(false, nullptr);
  client.SetURL(url.GetTextOrEmpty());
  std::unique_ptr<CStr> responseHead;
  std::unique_ptr<CStr> responseBody;
  const int32_t status = client.ExecuteWinInet(&responseHead, &responseBody, kTimeoutSeconds,
                                               kTimeoutSeconds);
  // Locked only after the request, so IsDone never waits for the network.
  CSingleLock lock(&GetObjectLock(), true);
  if (status == 200) {
    if (responseBody != nullptr) body = std::move(*responseBody);
    if (responseHead != nullptr) head = std::move(*responseHead);
  } else {
    body.Empty();
    head.Empty();
  }
  // Set in the same locked section as the body, so whoever sees true also finds the result.
  done = true;
  return 0;
}

bool CStatisticsGetThread::IsDone() {
  CSingleLock lock(&GetObjectLock(), true);
  return done;
}

int32_t CStatisticsGetThread::GetResult(CStr& out) {
  CSingleLock lock(&GetObjectLock(), true);
  out = body;
  return body.IsNotEmpty() ? 1 : 0;
}
