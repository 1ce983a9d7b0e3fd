// CArchivePageWait: the answer of an archive request while what it needs runs on worker
// threads (a search of the archive index service, fetches of archived e-mails), so that
// the main loop goes on serving meanwhile. The dispatch sends it as the request's whole
// response; once everything it waits for has ended, the area applies the fetches and
// the wait's answer step writes the response on the main loop.
//
// Interface:
//   ArchivePendingPage: what the wait needs of the main loop's objects, shared with the
//     area: the area (cleared when the area goes) and the session (cleared when the
//     session is deleted);
//   CArchivePageWait(pending, request, search, fetches, answer): search the started
//     search (or null), fetches the e-mails waited for; request the connection's, which
//     outlives this source;
//   Answer(session, searchResult, searchReply, out, body): writes the head and what is
//     known of the response into out, and may hand a source of the rest (a file) in
//     body; called on the main loop, only while the area lives, with the session or null
//     when it went;
//   IsReady() once the search and every fetch have ended (then as the body says);
//     Fill(buffer) writes the answer (or an error page when the area went meanwhile),
//     then the body's pieces.
//
// Lifetime: the connection owns both its request and this source, and drops the source
// first; the destructor touches neither. The search's and the fetches' threads own what
// they work on (CHTTPProxyTask), so a wait dropped with its connection waits for nothing.
#ifndef MAILSERVER_ARCHIVE_WEB_ARCHIVE_PAGE_WAIT_H
#define MAILSERVER_ARCHIVE_WEB_ARCHIVE_PAGE_WAIT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/admin/http_proxy_task.h"

class CArchiveEmailFetch;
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
  using Answer = std::function<void(CWebSession* session, int32_t searchResult, CStr& searchReply, CSendBuffer& out,
                                    std::unique_ptr<CSendSource>& body)>;

  CArchivePageWait(std::shared_ptr<ArchivePendingPage> pending, CHTTPRequest* request,
                   std::unique_ptr<CHTTPProxyTask> search, std::vector<std::shared_ptr<CArchiveEmailFetch>> fetches,
                   Answer answer);

  int32_t IsReady() override;
  int32_t Fill(CSendBuffer& buffer) override;
  bool NextFileRegion(CSendBuffer& buffer, SFileRegion* region) override;
  void FileRegionSent(int64_t count) override;
  void FileRegionFailed(CSendBuffer& buffer, bool unsupported) override;

 private:
  std::shared_ptr<ArchivePendingPage> pending;
  CHTTPRequest* request;  // the connection's
  std::unique_ptr<CHTTPProxyTask> search;
  std::vector<std::shared_ptr<CArchiveEmailFetch>> fetches;
  Answer answer;
  bool answered = false;
  std::unique_ptr<CSendSource> body;  // what follows the answer's head
};

#endif  // MAILSERVER_ARCHIVE_WEB_ARCHIVE_PAGE_WAIT_H
