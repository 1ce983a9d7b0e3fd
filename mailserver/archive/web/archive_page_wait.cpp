// CArchivePageWait: an archive request waiting for its search and fetches (see
// archive_page_wait.h).
#include "mailserver/archive/web/archive_page_wait.h"

#include <utility>

#include "mailserver/archive/web/archive_email_fetch.h"
#include "mailserver/archive/web/archive_web_area.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/interface/web_area.h"

namespace {

// The area went (the server stops) while the work ran.
constexpr int32_t kHTTPServiceUnavailable = 503;

}  // namespace

// Takes over the search and shares the fetches, while the request stays a plain pointer to the
// connection's object. From here answered splits the source's life in two: until it is set the
// wait watches its work, afterwards it passes calls on to body.
CArchivePageWait::CArchivePageWait(std::shared_ptr<ArchivePendingPage> pending, CHTTPRequest* request,
                                   std::unique_ptr<CHTTPProxyTask> search,
                                   std::vector<std::shared_ptr<CArchiveEmailFetch>> fetches, Answer answer)
    : pending(std::move(pending)),
      request(request),
      search(std::move(search)),
      fetches(std::move(fetches)),
      answer(std::move(answer)) {}

// With no search and no fetches the wait is ready at once. After an answer without a body it stays
// ready, so that Fill can report the end.
int32_t CArchivePageWait::IsReady() {
  if (answered) return body != nullptr ? body->IsReady() : 1;
  if (search != nullptr && !search->IsDone()) return 0;
  for (const std::shared_ptr<CArchiveEmailFetch>& fetch : fetches) {
    if (!fetch->IsDone()) return 0;
  }
  return 1;
}

int32_t CArchivePageWait::Fill(CSendBuffer& buffer) {
  if (answered) return body != nullptr ? body->Fill(buffer) : 0;
  // Set before anything is written, so the answer step runs at most once and later calls go to the
  // body.
  answered = true;
  if (pending->area == nullptr) {
    CStr page;
    const int32_t length = BuildHTTPErrorPage(kHTTPServiceUnavailable, page);
    CWebArea::WritePageHead(buffer, request, kHTTPServiceUnavailable, length, "text/html", kArchivePageClose);
    buffer.AppendCStr(page);
    return 0;
  }
  // Settled before the answer step runs, so that it can already use what the fetches brought.
  for (const std::shared_ptr<CArchiveEmailFetch>& fetch : fetches) pending->area->SettleFetch(*fetch);
  CStr reply;
  // Without a search the answer step gets the result 0 and an empty reply.
  const int32_t result = search != nullptr ? search->Finish(reply) : 0;
  answer(pending->session, result, reply, buffer, body);
  // 1 says that more follows from the body, 0 that the response is complete.
  return body != nullptr ? 1 : 0;
}

bool CArchivePageWait::NextFileRegion(CSendBuffer& buffer, SFileRegion* region) {
  // Before the answer there is no body, hence no file region to offer.
  return answered && body != nullptr && body->NextFileRegion(buffer, region);
}

void CArchivePageWait::FileRegionSent(int64_t count) {
  if (body != nullptr) body->FileRegionSent(count);
}

void CArchivePageWait::FileRegionFailed(CSendBuffer& buffer, bool unsupported) {
  if (body != nullptr) body->FileRegionFailed(buffer, unsupported);
}
