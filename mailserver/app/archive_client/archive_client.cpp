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

// A relative path, so it is resolved against the working directory of the process.
inline constexpr char kArchiveRootDefault[] = "./archive/";
// The kind of the archived counter in the statistics set (a composite counter).
inline constexpr int32_t kArchivedCounterKind = 4;

// The value of an attribute inside [tagStart, tagEnd): the text after the opening double
// quote that follows " name=". Null when the tag has no such attribute.
const char* FindAttributeValue(const char* tagStart, const char* tagEnd, const char* name) {
  // The search runs on a copy cut at tagEnd, so it cannot match text in the body after the tag.
  const std::string tag(tagStart, static_cast<size_t>(tagEnd - tagStart));
  const std::string needle = std::string(name) + "=\"";
  // A match counts only after white space, so a longer name with the same ending is passed over:
  // looking for "queue" in ' maxqueue="5" queue="3"', the first hit follows an "x" and is
  // rejected, and the second yields the 3.
  for (size_t at = tag.find(needle); at != std::string::npos; at = tag.find(needle, at + 1)) {
    if (at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\r' ||
                   tag[at - 1] == '\n')) {
      // The offset in the copy is the same in the original, so the result points into the caller's
      // body. It is not terminated at the closing quote; callers have to stop there themselves.
      return tagStart + at + needle.size();
    }
  }
  return nullptr;
}

}  // namespace

// The index word starts as the e-mail one. It is a plain pointer, so whatever replaces it must
// live as long as this object.
CArchiveClient::CArchiveClient(const char* displayName, const char* keyName)
    : CEmailProcess(displayName, keyName),
      archiveRoot(kArchiveRootDefault),
      indexWord(kArchiveIndexEmail),
      httpClient(std::make_unique<CArchiveHTTPClient>(kArchiveClientName)) {
  httpClient->jobs.maxRetries = kArchiveClientRetries;
  httpClient->jobs.retryDelay = kArchiveClientRetrySeconds;
}

CArchiveClient::~CArchiveClient() = default;

// Without a log the line is dropped. The hidden object argument counts as the first, which is why
// the header's format check names positions 4 and 5.
void CArchiveClient::LogLine(int32_t kind, int32_t level, const char* format, ...) {
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kind, level, format, arguments);
  va_end(arguments);
}

// The counter's name follows indexWord, so the word must be final before this call. Without a
// statistics set archivedCounter stays null, and QueueFiles skips the counting.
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
  std::vector<std::unique_ptr<CArchiveQueueJob>> jobs;
  BuildQueueJobs(target, paths, jobs);
  int32_t result = 0;
  for (std::unique_ptr<CArchiveQueueJob>& job : jobs) {
    // Ownership leaves the vector here whatever Submit answers, so the job must not be touched
    // afterwards. One accepted job is enough for a result of 1.
    if (httpClient->Submit(job.release()) == 1) result = 1;
  }
  if (result == 1) {
    LogLine(kLogKindMessage, kLogLevelGeneral, "Added %ld to index queue", static_cast<long>(count));
    if (archivedCounter != nullptr) archivedCounter->Add(count);
  }
  return result;
}

// Jobs are appended to the caller's vector and nothing is sent, so a caller can submit them
// through another client. An empty path list adds no job.
void CArchiveClient::BuildQueueJobs(const CArchiveStoreEndpoint& target, const CSZList& paths,
                                    std::vector<std::unique_ptr<CArchiveQueueJob>>& jobs) {
  if (paths.GetCount() == 0) return;
  if (target.local != 0) {
    BuildLocalJob(target, paths, jobs);
  } else {
    BuildRemoteJobs(target, paths, jobs);
  }
}

// All files go into a single job, since only their paths travel and size does not matter.
void CArchiveClient::BuildLocalJob(const CArchiveStoreEndpoint& target, const CSZList& paths,
                                   std::vector<std::unique_ptr<CArchiveQueueJob>>& jobs) {
  CStr url("http://");
  url.Append(kArchiveLoopbackHost);
  url.AppendChar(':');
  url.AppendInt(target.indexPort);
  url.Append("/?action=add");
  url.Append(indexWord);
  // Only the local request asks for deletion: that service takes over the file itself, while a
  // remote one receives an uploaded copy.
  url.Append("&delete=true");
  auto job = std::make_unique<CArchiveQueueJob>(this, url.GetTextOrEmpty());
  for (int32_t index = 0; index < paths.GetCount(); index++) {
    const char* path = paths.GetAt(index);
    // An unusable path is logged and skipped, so one lost file does not hold back the others.
    if (path == nullptr || *path == '\0') {
      LogLine(kLogKindError, kLogLevelGeneral, "Index queue failure: File path missing, check diskspace");
      continue;
    }
    if (!FileExists(path)) {
      LogLine(kLogKindError, kLogLevelGeneral, "Index queue failure: File '%s' missing, check diskspace",
              path);
      continue;
    }
    // The service is another process with its own working directory, where a relative path could
    // name a different file. The returned buffer belongs to this method and is released with free.
    char* absolute = MakeAbsolutePath(path);
    if (absolute == nullptr) continue;
    job->AddFileReference(absolute);
    free(absolute);
  }
  LogLine(kLogKindMessage, kLogLevelGeneral, "Adding to queue");
  jobs.push_back(std::move(job));
}

// Files are uploaded in several requests, a new one beginning once the current batch has passed
// the size limit.
void CArchiveClient::BuildRemoteJobs(const CArchiveStoreEndpoint& target, const CSZList& paths,
                                     std::vector<std::unique_ptr<CArchiveQueueJob>>& jobs) {
  CStr url("http://");
  url.AppendCStr(target.host);
  url.AppendChar(':');
  url.AppendInt(target.indexPort);
  url.Append("/?action=add");
  url.Append(indexWord);
  int64_t total = 0;
  auto job = std::make_unique<CArchiveQueueJob>(this, url.GetTextOrEmpty());
  for (int32_t index = 0; index < paths.GetCount(); index++) {
    const char* path = paths.GetAt(index);
    if (path == nullptr || *path == '\0') continue;
    total += GetFileSize(path);
    job->AddPostedFile(path);
    // The test comes after the file was added, so a file is never split and a batch may exceed the
    // limit by part of its last file. With files of 600000, 600000 and 100000 bytes, the second
    // brings the total to 1200000, above 1048576, and closes the batch; the third starts the next.
    if (total > kArchiveUploadBatchBytes) {
      jobs.push_back(std::move(job));
      total = 0;
      job = std::make_unique<CArchiveQueueJob>(this, url.GetTextOrEmpty());
    }
  }
  // The last job is empty when the final file has just closed a batch or no path was usable; it is
  // then dropped instead of being sent without files.
  if (job->GetPostedFileCount() > 0) jobs.push_back(std::move(job));
}

ArchiveReplyState ReadArchiveReply(const CStr& body) {
  ArchiveReplyState reply;
  const char* tagStart = body.Find("<response");
  // Without the tag the defaults stand: answered is false, and ApplyReplyState then changes
  // nothing.
  if (tagStart == nullptr) return reply;
  reply.answered = true;
  const char* tagEnd = std::strchr(tagStart, '>');
  // Only a starting service says "Initializing"; any other reply, also kovra's "add"
  // reply, a bare <response .../> with nothing after it, comes from a ready one.
  if (tagEnd != nullptr) {
    reply.ready = std::strncmp(tagEnd + 1, kArchiveBodyInitializing, std::strlen(kArchiveBodyInitializing)) == 0 ? 0 : 1;
  } else {
    // An unfinished tag is searched up to the end of the body, and ready stays -1, meaning that
    // this reply does not tell.
    tagEnd = body.GetTextOrEmpty() + body.GetLength();
  }
  const char* status = FindAttributeValue(tagStart, tagEnd, kArchiveAttrStatus);
  const size_t errorLength = std::strlen(kArchiveStatusError);
  // The value ends at a quote, not at a terminator, so the prefix is compared and the quote
  // checked after it. A longer word that merely begins with the error word is no refusal.
  reply.refused = status != nullptr && std::strncmp(status, kArchiveStatusError, errorLength) == 0 &&
                  status[errorLength] == '"';
  // The number conversion stops at the closing quote. The separate flag tells a reported length of
  // 0 from a reply without one.
  if (const char* queue = FindAttributeValue(tagStart, tagEnd, kArchiveAttrQueue)) {
    reply.hasQueue = true;
    reply.queue = std::atoi(queue);
  }
  if (const char* space = FindAttributeValue(tagStart, tagEnd, kArchiveAttrDiskSpace)) {
    reply.hasDiskSpace = true;
    reply.diskSpace = std::strtod(space, nullptr);
  }
  return reply;
}

int32_t CArchiveClient::ApplyReply(CHTTPJob& job, CStr& body) {
  // A failed request or an unreadable body returns 0 before any state is touched, so the last
  // known figures stay.
  if (job.request.status != 200 || job.ReadResponseFile(body) != 1) return 0;
  const ArchiveReplyState reply = ReadArchiveReply(body);
  if (ApplyReplyState(reply) == 0) return 0;
  // A local service moves every file it takes, so the files still there were not taken
  // and go again. A reply that says "error" refused them: sending them again at once
  // would only be refused again, in a loop without end; they stay on disk for the
  // archiver's requeue at its next configuration.
  auto* queueJob = dynamic_cast<CArchiveQueueJob*>(&job);
  // Other kinds of job give a null cast and have no files to send again.
  if (queueJob != nullptr && !reply.refused) queueJob->RequeueRemaining(false);
  // A refusal also returns 1: the answer tells that the service is ready, not that it took the
  // files.
  return 1;
}

int32_t CArchiveClient::ApplyReplyState(const ArchiveReplyState& reply) {
  if (!reply.answered) return 0;
  // A reply with ready at -1 keeps the earlier state and is judged by it. If the store was ready
  // before, its figures are taken and the result is 1; if not, the next line returns 0 and leaves
  // them alone.
  if (reply.ready >= 0) storeReady = reply.ready;
  if (storeReady == 0) return 0;
  if (reply.hasQueue) {
    queueLength = reply.queue;
    // The time is stored after the figure it dates, and only when a reply carried one, so a ready
    // reply without figures does not make old ones look fresh.
    lastStatusTime = ReadSystemClock();
  }
  if (reply.hasDiskSpace) {
    diskSpace = reply.diskSpace;
    lastStatusTime = ReadSystemClock();
  }
  return 1;
}
