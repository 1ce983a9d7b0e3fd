// CArchivePageWait: the archive page's answer while the search it needs runs on a worker
// thread, so that the main loop goes on serving meanwhile. The dispatch sends it as the
// page's whole response; once the search has ended it hands the reply to the area, which
// renders the page with it on the main loop.
//
// Interface:
//   ArchivePendingPage: what the wait needs of the main loop's objects, shared with the
//     area: the area (cleared when the area goes) and the session (cleared when the
//     session is deleted);
//   CArchivePageWait(pending, request, responseHeaders, conditions, task): task is the
//     started search; request the connection's, which outlives this source;
//   IsReady() once the search has ended; Fill(buffer) writes the head and the body (the
//     area's page, or an error page when the area or the session went meanwhile) and
//     answers 0 (nothing follows).
//
// Lifetime: the connection owns both its request and this source, and drops the source
// first; the destructor touches neither. The search's thread owns what it works on
// (CHTTPProxyTask), so a wait dropped with its connection never waits for it.
#ifndef MAILSERVER_ARCHIVE_WEB_ARCHIVE_PAGE_WAIT_H
#define MAILSERVER_ARCHIVE_WEB_ARCHIVE_PAGE_WAIT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/admin/http_proxy_task.h"

class CArchiveWebArea;
class CHTTPRequest;
class CWebSession;

// The head line of every answer a wait writes: its connection closes after it.
inline constexpr char kArchivePageClose[] = "Connection: close\r\n";

struct ArchivePendingPage {
  CArchiveWebArea* area = nullptr;
  CWebSession* session = nullptr;
};

class CArchivePageWait : public CSendSource {
 public:
  CArchivePageWait(std::shared_ptr<ArchivePendingPage> pending, CHTTPRequest* request, const CStr& responseHeaders,
                   const CStr& conditions, std::unique_ptr<CHTTPProxyTask> task);

  int32_t IsReady() override { return task->IsDone() ? 1 : 0; }
  int32_t Fill(CSendBuffer& buffer) override;

 private:
  std::shared_ptr<ArchivePendingPage> pending;
  CHTTPRequest* request;  // the connection's
  CStr responseHeaders;   // the dispatch's head lines (a new login's session cookie)
  CStr conditions;        // the search in words, for the log
  std::unique_ptr<CHTTPProxyTask> task;
};

#endif  // MAILSERVER_ARCHIVE_WEB_ARCHIVE_PAGE_WAIT_H
