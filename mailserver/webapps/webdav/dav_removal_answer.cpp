// The answer of a DELETE whose folder is removed a few entries at a time (see
// dav_removal_answer.h).
#include "mailserver/webapps/webdav/dav_removal_answer.h"

#include <utility>

#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/web/http/http_response_header.h"

namespace {

// Entries removed in one step; a step takes well under a millisecond, the slice several.
constexpr int32_t kEntriesPerStep = 32;

}  // namespace

CDAVRemovalAnswer::CDAVRemovalAnswer(std::unique_ptr<CDAVTreeRemoval> treeRemoval,
                                     int32_t close, Finished onFinished)
    // Unchunked: the answer is a head alone, written whole at the end.
    : CSlicedBodySource(false),
      removal(std::move(treeRemoval)),
      closeAfterResponse(close),
      finished(std::move(onFinished)) {}

// Does nothing when WriteEnd has already reported, since Report empties the callback.
CDAVRemovalAnswer::~CDAVRemovalAnswer() { Report(0); }

// A null removal gives false without a step; WriteEnd then answers 403 for it.
bool CDAVRemovalAnswer::WriteSome(CStr&) { return removal != nullptr && removal->Next(kEntriesPerStep); }

void CDAVRemovalAnswer::WriteEnd(CStr& out) {
  // Read before the reset below, which destroys the object that holds it.
  const int32_t status = removal != nullptr ? removal->GetStatus() : 403;
  removal.reset();
  WriteHTTPResponseHeader(out, status, nullptr, 0, -1, kDAVXmlContentType, 0, 0, nullptr, 1,
                          closeAfterResponse);
  Report(status);
}

void CDAVRemovalAnswer::Report(int32_t status) {
  if (!finished) return;
  // The member is emptied before the call, so a second Report, even one made from inside the
  // callback, finds nothing to call. The explicit null is needed because a moved-from
  // std::function has an unspecified state.
  Finished once = std::move(finished);
  finished = nullptr;
  once(status);
}

void CWebDAVServer::AnswerAfterRemoval(CSendBuffer& response, const SDAVLockHome& removed,
                                       const CStr& logLine, const CStr& detail) {
  // The URI is kept instead of the pointer, as the collection may be gone when the removal ends;
  // FinishRemoval looks it up again. Without a home it stays empty and no locks are touched.
  CStr homeURI(removed.collection != nullptr ? removed.collection->GetURI() : CStr());
  // The callback shares this cell and not the server itself, and calls through it only while it
  // holds a pointer.
  std::shared_ptr<CWebDAVServer*> handler = presence;
  auto finished = [handler, homeURI, homePath = removed.path, logLine, detail](int32_t status) {
    if (*handler != nullptr) (*handler)->FinishRemoval(homeURI, homePath, logLine, detail, status);
  };
  response.SetSource(std::make_unique<CDAVRemovalAnswer>(std::move(pendingRemoval), closeAfterResponse,
                                                         std::move(finished)));
}

void CWebDAVServer::FinishRemoval(const CStr& homeURI, const CStr& homePath, const CStr& logLine,
                                  const CStr& detail, int32_t status) {
  // A failed or dropped removal keeps all its locks, even if some entries are already gone.
  if (status >= 200 && status < 300 && homeURI.GetLength() > 0) {
    if (CDAVCollection* home = FindCollection(homeURI, true, false)) {
      home->locks.RemoveAtAndBelow(homePath.GetTextOrEmpty());
    }
  }
  if (status != 0) {
    WriteLogLine(logLine, detail, status);
    return;
  }
  // A detail of "x" is logged as "x, cut short: ..."; an empty one gets no leading comma.
  CStr cutShort(detail);
  if (cutShort.GetLength() > 0) cutShort.Append(", ");
  cutShort.Append("cut short: the client left before the folder was gone");
  WriteLogLine(logLine, cutShort, status);
}
