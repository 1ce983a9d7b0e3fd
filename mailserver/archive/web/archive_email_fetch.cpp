// CArchiveEmailFetch: an archived e-mail fetched on a worker thread (see
// archive_email_fetch.h).
#include "mailserver/archive/web/archive_email_fetch.h"

#include <utility>

CArchiveEmailFetch::CArchiveEmailFetch(CWebSession* session, const char* reference, const char* cacheName)
    : session(session),
      reference(reference != nullptr ? reference : ""),
      cacheName(cacheName != nullptr ? cacheName : ""),
      email(std::make_shared<ArchivedEmail>()) {}

bool CArchiveEmailFetch::Start(Work work, CHTTPProxyTask::Wake wake) {
  if (task != nullptr) return false;
  // The thread fills the shared e-mail, never this object.
  CHTTPProxyTask::Work run = [work = std::move(work), target = email](CStr&) { return work ? work(*target) : 0; };
  task = std::make_unique<CHTTPProxyTask>(std::move(run), nullptr, std::move(wake));
  if (task->Start()) return true;
  task.reset();
  return false;
}

int32_t CArchiveEmailFetch::Finish() {
  if (!IsDone()) return 0;
  CStr unused;
  return task->Finish(unused) == 1 ? 1 : 0;
}
