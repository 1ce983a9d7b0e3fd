// The "add" and status jobs of the archive client.
#include "mailserver/app/archive_client/archive_jobs.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "mailserver/app/archive_client/archive_client.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/url_encode.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/archive/archive_protocol.h"

// Builds the two kinds of request the archive client sends and settles what happens when one ends.
// A queue job keeps no list of its files apart from the request: the form body and the upload ops
// are the record, and both are read back when files must be queued again. On completion either job
// hands itself to the client's ApplyReply. On failure a queue job requeues its files, while a
// status job only writes a log line.
CArchiveQueueJob::CArchiveQueueJob(CArchiveClient* client, const char* newUrl)
    : CHTTPJob(client, newUrl, nullptr, nullptr), archiveClient(client) {
  SetMethod("POST");
  maxRetries = kArchiveQueueJobRetries;
}

void CArchiveQueueJob::AddFileReference(const char* absolutePath) {
  // The content type is set with the first path only; later calls find a body and just append to
  // it.
  if (request.body == nullptr) {
    request.SetContentType("application/x-www-form-urlencoded");
  }
  // A path's own '&' must be escaped here, because CollectReferencedFiles splits the body at that
  // character.
  CStr encoded(absolutePath);
  encoded.UrlEncode();
  request.AppendBody(kArchivePostFilePrefix);
  request.AppendBody(encoded.GetTextOrEmpty());
  request.AppendBody("&");
}

void CArchiveQueueJob::AddPostedFile(const char* path) { AddOp(new CArchivePostedFile(path)); }

void CArchiveQueueJob::CollectReferencedFiles(CSZList& out) const {
  if (request.body == nullptr || request.body->GetLength() == 0) return;
  // Works on a copy, since the decoding below overwrites its text and the request must stay as it
  // was sent.
  const std::string body(request.body->GetTextOrEmpty(),
                         static_cast<size_t>(request.body->GetLength()));
  size_t start = 0;
  // The trailing '&' gives one last empty part, which is skipped. With "file=%2Fa&" (10 bytes) the
  // first part ends at 9, start becomes 10, the second part is empty, and start 11 ends the loop.
  while (start <= body.size()) {
    size_t end = body.find_first_of("&\r\n", start);
    if (end == std::string::npos) end = body.size();
    std::string part = body.substr(start, end - start);
    start = end + 1;
    const size_t prefixLength = std::strlen(kArchivePostFilePrefix);
    if (part.size() >= prefixLength &&
        strncasecmp(part.c_str(), kArchivePostFilePrefix, prefixLength) == 0) {
      part.erase(0, prefixLength);
    }
    if (part.empty()) continue;
    // Decodes in place and answers the new length; without the resize, leftover bytes of the
    // longer encoded text would stay at the end of the path.
    const int32_t length = UrlDecodeBytes(static_cast<int32_t>(part.size()), part.data(), true);
    part.resize(static_cast<size_t>(length));
    if (!part.empty() && FileExists(part.c_str())) out.Add(part.c_str());
  }
}

void CArchiveQueueJob::CollectPostedFiles(CSZList& out) const {
  for (int32_t index = 0; index < GetOpCount(); index++) {
    // Ops of other kinds give null in the cast and are passed over.
    const auto* posted = dynamic_cast<const CArchivePostedFile*>(GetOp(index));
    if (posted == nullptr) continue;
    const char* path = posted->path.GetTextOrEmpty();
    if (*path != '\0' && FileExists(path)) out.Add(path);
  }
}

// For an upload, a file still on disk does not show whether it arrived, so posted files count as
// remaining only after a failure.
void CArchiveQueueJob::CollectRemainingFiles(bool afterFailure, CSZList& out) const {
  CollectReferencedFiles(out);
  if (afterFailure) CollectPostedFiles(out);
}

void CArchiveQueueJob::RequeueRemaining(bool afterFailure) {
  CSZList remaining;
  CollectRemainingFiles(afterFailure, remaining);
  if (remaining.GetCount() > 0 && archiveClient != nullptr) {
    // The files go to the client's present endpoint, not to this job's own URL. An empty list
    // queues nothing.
    archiveClient->QueueFiles(archiveClient->GetEndpoint(), remaining);
  }
}

void CArchiveQueueJob::CompletedHook() {
  CStr body;
  if (archiveClient != nullptr) archiveClient->ApplyReply(*this, body);
}

void CArchiveQueueJob::FailedHook(int32_t, int32_t, const char*) { RequeueRemaining(true); }

CArchiveStatusJob::CArchiveStatusJob(CArchiveClient* client, const char* newUrl)
    : CHTTPJob(client, newUrl, nullptr, nullptr), archiveClient(client) {
  SetMethod("GET");
  maxRetries = kArchiveStatusJobRetries;
}

void CArchiveStatusJob::CompletedHook() {
  CStr body;
  if (archiveClient != nullptr) archiveClient->ApplyReply(*this, body);
}

void CArchiveStatusJob::FailedHook(int32_t, int32_t failure, const char* text) {
  CLogFile* log = archiveClient != nullptr ? archiveClient->GetLog() : nullptr;
  if (log == nullptr) return;
  // Code 0 gets the text with the hint to check the service; other codes are printed as numbers.
  if (failure == 0) {
    log->Printf(kLogKindError, kLogLevelGeneral,
                "Error querying Kovra for status. Check Kovra is running, and this machine is "
                "allowed to connect. Error: %ld (%s)",
                0L, text != nullptr ? text : "");
  } else {
    log->Printf(kLogKindError, kLogLevelGeneral, "Error querying Kovra for status %ld (%s)",
                static_cast<long>(failure), text != nullptr ? text : "");
  }
}
