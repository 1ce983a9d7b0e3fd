// CArchivePageWait: the archive page waiting for its search (see archive_page_wait.h).
#include "mailserver/archive/web/archive_page_wait.h"

#include <utility>

#include "mailserver/archive/web/archive_web_area.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/interface/web_area.h"

namespace {

// The area went (the server stops) while the search ran.
constexpr int32_t kHTTPServiceUnavailable = 503;

}  // namespace

CArchivePageWait::CArchivePageWait(std::shared_ptr<ArchivePendingPage> pending, CHTTPRequest* request,
                                   const CStr& responseHeaders, const CStr& conditions,
                                   std::unique_ptr<CHTTPProxyTask> task)
    : pending(std::move(pending)),
      request(request),
      responseHeaders(responseHeaders.GetTextOrEmpty()),
      conditions(conditions.GetTextOrEmpty()),
      task(std::move(task)) {}

int32_t CArchivePageWait::Fill(CSendBuffer& buffer) {
  CStr reply;
  const int32_t result = task->Finish(reply);
  if (pending->area == nullptr) {
    CStr page;
    const int32_t length = BuildHTTPErrorPage(kHTTPServiceUnavailable, page);
    CWebArea::WritePageHead(buffer, request, kHTTPServiceUnavailable, length, "text/html", kArchivePageClose);
    buffer.AppendCStr(page);
    return 0;
  }
  pending->area->AnswerSearch(pending->session, *request, responseHeaders, conditions, result, reply, buffer);
  return 0;
}
