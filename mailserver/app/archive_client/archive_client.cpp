// CArchiveClient: queuing files with the archive index service and reading its replies.
#include "mailserver/app/archive_client/archive_client.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mailserver/app/archive_client/archive_jobs.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/client/http_client.h"

namespace {

inline constexpr char kArchiveRootDefault[] = "./archive/";
// The kind of the archived counter in the statistics set (a composite counter).
inline constexpr int32_t kArchivedCounterKind = 4;

// The value of an attribute inside [tagStart, tagEnd): the text after the opening double
// quote that follows " name=". Null when the tag has no such attribute.
const char* FindAttributeValue(const char* tagStart, const char* tagEnd, const char* name) {
  const std::string tag(tagStart, static_cast<size_t>(tagEnd - tagStart));
  const std::string needle = std::string(name) + "=\"";
  for (size_t at = tag.find(needle); at != std::string::npos; at = tag.find(needle, at + 1)) {
    if (at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\r' ||
                   tag[at - 1] == '\n')) {
      return tagStart + at + needle.size();
    }
  }
  return nullptr;
}

}  // namespace

CArchiveClient::CArchiveClient(const char* displayName, const char* keyName)
    : CEmailProcess(displayName, keyName),
      archiveRoot(kArchiveRootDefault),
      indexWord(kArchiveIndexEmail),
      httpClient(std::make_unique<CArchiveHTTPClient>(kArchiveClientName)) {
  httpClient->jobs.maxRetries = kArchiveClientRetries;
  httpClient->jobs.retryDelay = kArchiveClientRetrySeconds;
}

CArchiveClient::~CArchiveClient() = default;

void CArchiveClient::LogLine(int32_t kind, int32_t level, const char* format, ...) {
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kind, level, format, arguments);
  va_end(arguments);
}

void CArchiveClient::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  if (set == nullptr) return;
  const char* name = std::strcmp(indexWord, kArchiveIndexXml) == 0 ? "XmlArchived"
                                                                   : "EmailVaultArchived";
  set->GetCounter(kArchivedCounterKind, name, &archivedCounter);
}

int32_t CArchiveClient::QueueFiles(const CArchiveStoreEndpoint& target, const CSZList& paths) {
  const int32_t count = paths.GetCount();
  if (count == 0) return 0;
  const int32_t result = target.local != 0 ? QueueLocalFiles(target, paths) : QueueRemoteFiles(target, paths);
  if (result == 1) {
    LogLine(kLogKindMessage, kLogLevelGeneral, "Added %ld to index queue", static_cast<long>(count));
    if (archivedCounter != nullptr) archivedCounter->Add(count);
  }
  return result;
}

int32_t CArchiveClient::QueueLocalFiles(const CArchiveStoreEndpoint& target, const CSZList& paths) {
  CStr url("http://");
  url.Append(kArchiveLoopbackHost);
  url.AppendChar(':');
  url.AppendInt(target.indexPort);
  url.Append("/?action=add");
  url.Append(indexWord);
  url.Append("&delete=true");
  auto* job = new CArchiveQueueJob(this, url.GetTextOrEmpty());
  for (int32_t index = 0; index < paths.GetCount(); index++) {
    const char* path = paths.GetAt(index);
    if (path == nullptr || *path == '\0') {
      LogLine(kLogKindError, kLogLevelGeneral, "Index queue failure: File path missing, check diskspace");
      continue;
    }
    if (!FileExists(path)) {
      LogLine(kLogKindError, kLogLevelGeneral, "Index queue failure: File '%s' missing, check diskspace",
              path);
      continue;
    }
    char* absolute = MakeAbsolutePath(path);
    if (absolute == nullptr) continue;
    job->AddFileReference(absolute);
    free(absolute);
  }
  LogLine(kLogKindMessage, kLogLevelGeneral, "Adding to queue");
  return httpClient->Submit(job) == 1 ? 1 : 0;
}

int32_t CArchiveClient::QueueRemoteFiles(const CArchiveStoreEndpoint& target, const CSZList& paths) {
  CStr url("http://");
  url.AppendCStr(target.host);
  url.AppendChar(':');
  url.AppendInt(target.indexPort);
  url.Append("/?action=add");
  url.Append(indexWord);
  int32_t result = 0;
  int64_t total = 0;
  auto job = std::make_unique<CArchiveQueueJob>(this, url.GetTextOrEmpty());
  for (int32_t index = 0; index < paths.GetCount(); index++) {
    const char* path = paths.GetAt(index);
    if (path == nullptr || *path == '\0') continue;
    total += GetFileSize(path);
    job->AddPostedFile(path);
    if (total > kArchiveUploadBatchBytes) {
      if (httpClient->Submit(job.release()) == 1) result = 1;
      total = 0;
      job = std::make_unique<CArchiveQueueJob>(this, url.GetTextOrEmpty());
    }
  }
  if (job->GetPostedFileCount() > 0 && httpClient->Submit(job.release()) == 1) result = 1;
  return result;
}

int32_t CArchiveClient::ApplyReply(CHTTPJob& job, CStr& body) {
  if (job.request.status != 200 || job.ReadResponseFile(body) != 1) return 0;
  const char* tagStart = body.Find("<response");
  if (tagStart == nullptr) return 0;
  const char* tagEnd = std::strchr(tagStart, '>');
  // Only a starting service says "Initializing"; any other reply, also kovra's "add"
  // reply, a bare <response .../> with nothing after it, comes from a ready one.
  if (tagEnd != nullptr) {
    storeReady = std::strncmp(tagEnd + 1, kArchiveBodyInitializing,
                              std::strlen(kArchiveBodyInitializing)) == 0 ? 0 : 1;
  }
  if (storeReady == 0) return 0;
  if (tagEnd == nullptr) tagEnd = body.GetTextOrEmpty() + body.GetLength();
  // A local service moves every file it takes, so the files still there were not taken
  // and go again. A reply that says "error" refused them: sending them again at once
  // would only be refused again, in a loop without end; they stay on disk for the
  // archiver's requeue at its next configuration.
  const char* status = FindAttributeValue(tagStart, tagEnd, kArchiveAttrStatus);
  const size_t errorLength = std::strlen(kArchiveStatusError);
  const bool refused = status != nullptr && std::strncmp(status, kArchiveStatusError, errorLength) == 0 &&
                       status[errorLength] == '"';
  auto* queueJob = dynamic_cast<CArchiveQueueJob*>(&job);
  if (queueJob != nullptr && !refused) queueJob->RequeueRemaining(false);
  TakeStatusAttributes(tagStart, tagEnd);
  return 1;
}

void CArchiveClient::TakeStatusAttributes(const char* tagStart, const char* tagEnd) {
  if (const char* queue = FindAttributeValue(tagStart, tagEnd, kArchiveAttrQueue)) {
    queueLength = std::atoi(queue);
    lastStatusTime = ReadSystemClock();
  }
  if (const char* space = FindAttributeValue(tagStart, tagEnd, kArchiveAttrDiskSpace)) {
    diskSpace = std::strtod(space, nullptr);
    lastStatusTime = ReadSystemClock();
  }
}
