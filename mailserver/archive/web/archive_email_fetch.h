// CArchiveEmailFetch: one archived e-mail fetched from the archive index service for one
// web session on a worker thread, so that a slow or stopped service never holds the main
// loop (and with it every connection of the server); and what the session asked to have
// done with the e-mail once it is here.
//
// Interface:
//   CArchiveEmailFetch(session, reference, cacheName);
//   Start(work, wake) -> false when no thread could be made: work(email) -> 1 when it
//     filled email, runs on the thread; wake() is called there when it ended;
//   IsDone() once the work ended; Finish() -> 1 when the e-mail came (main loop, after
//     IsDone; its e-mail is then in email);
//   session: the session the fetch is for, cleared when that session ends (the fetch is
//     then dropped: nothing is cached or sent);
//   keep: the e-mail goes to the area's temp store under cacheName (a page, download or
//     attachment wants it); actions: the resends (no address) and forwards asked for;
//   settled: its result has been applied (the area does that once, on the main loop).
//
// Lifetime: the thread owns what it works on (CHTTPProxyTask) and the e-mail it fills is
// shared with it, so a fetch dropped while its work runs waits for nothing and the
// thread never touches a freed fetch. The fields other than email are the main loop's.
//
// Security: a fetch is made only for a reference that the session's own searches
// answered (the area checks before it starts one).
#ifndef MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_FETCH_H
#define MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_FETCH_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/archive/archive_retrieval.h"
#include "shared/web/admin/http_proxy_task.h"

class CWebSession;

// What a session asked to be done with a fetched e-mail: resent to the user (no
// address) or forwarded to the address.
struct ArchiveFetchAction {
  std::string userName;
  std::string address;
};

class CArchiveEmailFetch {
 public:
  using Work = std::function<int32_t(ArchivedEmail& email)>;

  CArchiveEmailFetch(CWebSession* session, const char* reference, const char* cacheName);
  CArchiveEmailFetch(const CArchiveEmailFetch&) = delete;
  CArchiveEmailFetch& operator=(const CArchiveEmailFetch&) = delete;

  bool Start(Work work, CHTTPProxyTask::Wake wake);
  bool IsDone() const { return task != nullptr && task->IsDone(); }
  int32_t Finish();
  const std::string& GetReference() const { return reference; }
  const std::string& GetCacheName() const { return cacheName; }
  void SetCacheName(const char* name) { cacheName = name != nullptr ? name : ""; }
  const ArchivedEmail& GetEmail() const { return *email; }

  CWebSession* session;
  bool keep = false;
  bool settled = false;
  std::vector<ArchiveFetchAction> actions;

 private:
  std::string reference;
  std::string cacheName;
  std::shared_ptr<ArchivedEmail> email;
  std::unique_ptr<CHTTPProxyTask> task;
};

#endif  // MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_FETCH_H
