// The indexer thread: set-up, queueing documents, the passes and the commits (see
// indexer_thread.h; the job lists are in indexer_job_lists.cpp).
#include "archiveindex/indexer/indexer_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/stored_formats.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/disk_file.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/threads/single_lock.h"
#include "shared/platform/file_system.h"

namespace {

// Hot-folder patterns of the two indexes, in the order they are queued.
constexpr const char* kXmlHotFolderPatterns[] = {"*.xml"};
constexpr const char* kEmailHotFolderPatterns[] = {"*.eml", "*.qzml"};

// The folder text with '/' separators and one trailing '/'; empty stays empty.
void SetFolderText(CXStr& target, const char* folder) {
  target.SetText(folder);
  if (target.GetLength() > 0) EnsureTrailingBackslash(target);
}

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};

}  // namespace

CIndexerThread::CIndexerThread()
    : CThread(kIndexerThreadName), log(kIndexerLogName, false, true) {
  log.level = kLogLevelDebug;
  log.kindMask = 0xFFFF;
  char current[kFsPathMax];
  if (FsGetCurrentDirectory(current, sizeof(current))) SetFolderText(rootFolder, current);
}

CIndexerThread::~CIndexerThread() {
  Stop();
  {
    CSingleLock held(&lock, 1);
    if (listLoaded) SaveTodoList(true);
    if (doneDirty) WriteDoneListFile();
  }
  // The last commit makes the indexed documents durable; only then do their files go.
  if (xmlIndex != nullptr && xmlIndex->IsOpen()) xmlIndex->Commit();
  // E-mails of a failed commit keep their files: the next start indexes them again.
  const bool emailCommitted = emailIndex == nullptr || !emailIndex->IsOpen() || emailIndex->Commit();
  DeleteCommittedFiles(emailCommitted);
}

int32_t CIndexerThread::Setup(const char* archive, const char* emailFolder, const char* xmlFolder,
                              const char* queue, int32_t tries, int32_t doneMaximum) {
  CSingleLock held(&lock, 1);
  SetFolderText(emailIndexFolder, emailFolder);
  SetFolderText(xmlIndexFolder, xmlFolder);
  tryLimit = tries;
  doneLimit = doneMaximum;
  SetFolderText(archiveFolder, archive);
  todoPath.Assign(archiveFolder);
  todoPath.Append(kPendingJobListFile);
  donePath.Assign(archiveFolder);
  donePath.Append(kFinishedJobListFile);
  SetFolderText(queueFolder, queue);
  if (!IsPathReadable(GetQueueFolder())) CreateDirectoryPath(GetQueueFolder(), kPrivateFolderMode);
  return 1;
}

void CIndexerThread::CreateIndexes(std::unique_ptr<CDatabaseIndex> emailIndexObject,
                                   std::unique_ptr<CXmlDocumentIndex> xmlIndexObject) {
  if (emailIndex == nullptr) emailIndex = std::move(emailIndexObject);
  if (xmlIndex == nullptr) xmlIndex = std::move(xmlIndexObject);
}

void CIndexerThread::SetRootFolder(const char* path) {
  CSingleLock held(&lock, 1);
  SetFolderText(rootFolder, path);
}

void CIndexerThread::SetNice(int32_t milliseconds) {
  CSingleLock held(&lock, 1);
  nice = milliseconds;
}

void CIndexerThread::SetHotFolderQueueLimit(int32_t limit) {
  CSingleLock held(&lock, 1);
  hotFolderQueueLimit = limit;
}

void CIndexerThread::SetIdleRest(int32_t milliseconds) {
  CSingleLock held(&lock, 1);
  idleRestMs = milliseconds;
}

int32_t CIndexerThread::GetNice() {
  CSingleLock held(&lock, 1);
  return nice;
}

bool CIndexerThread::SetHotFolder(const char* path) {
  CSingleLock held(&lock, 1);
  hotFolder.Empty();
  if (path == nullptr || *path == 0) return false;
  if (!IsInsideRoot(path)) {
    log.Printf(kLogKindError, kLogLevelCritical,
               "Hot folder '%s' lies outside the program folder; not used", path);
    return false;
  }
  if (!IsPathReadable(path) && !CreateDirectoryPath(path, kPrivateFolderMode)) return false;
  SetFolderText(hotFolder, path);
  return true;
}

int32_t CIndexerThread::IndexesReady() {
  CSingleLock held(&lock, 1);
  return (emailIndex == nullptr || emailIndex->IsOpen()) && (xmlIndex == nullptr || xmlIndex->IsOpen()) ? 1 : 0;
}

int32_t CIndexerThread::GetQueueCount() {
  CSingleLock held(&lock, 1);
  return static_cast<int32_t>(pendingJobs.size());
}

int64_t CIndexerThread::GetQueueDiskSpace() {
  CSingleLock held(&lock, 1);
  int64_t total = 0;
  int64_t used = 0;
  int64_t available = 0;
  return GetDiskSpaceKB(GetQueueFolder(), &total, &used, &available) ? available : 0;
}

bool CIndexerThread::IsInsideRoot(const char* path) {
  return rootFolder.GetLength() > 0 && ResolvesInsideFolder(path, rootFolder.GetTextOrEmpty());
}

int32_t CIndexerThread::ExecuteJob(CIndexJob& job, CStr& errorText) {
  int32_t result = kJobStateBadParameter;
  errorText.AssignCString("no such index");
  if (job.GetIndexSelector() == kIndexSelectorEmail && emailIndex != nullptr) {
    result = job.ExecuteOnEmailIndex(*emailIndex);
    errorText.AssignCString(emailIndex->GetLastErrorText());
  } else if (job.GetIndexSelector() == kIndexSelectorXml && xmlIndex != nullptr) {
    result = job.ExecuteOnXmlIndex(*xmlIndex);
    errorText.AssignCString(xmlIndex->GetLastErrorText());
  }
  return result;
}

bool CIndexerThread::IndexesNeedCommit() {
  return (xmlIndex != nullptr && xmlIndex->IsOpen() && xmlIndex->NeedsCommit()) ||
         (emailIndex != nullptr && emailIndex->IsOpen() && emailIndex->NeedsCommit());
}

int32_t CIndexerThread::SelectorForExtension(const char* extension) {
  const bool email = strcasecmp(extension, "eml") == 0 || strcasecmp(extension, "mime") == 0 ||
                     strcasecmp(extension, "qzml") == 0;
  if (email && emailIndex != nullptr) return kIndexSelectorEmail;
  // An XML index without a folder is disabled: its documents are refused.
  if (strcasecmp(extension, "xml") == 0 && xmlIndex != nullptr && xmlIndexFolder.GetLength() > 0) {
    return kIndexSelectorXml;
  }
  return -1;
}

int32_t CIndexerThread::QueueDocumentFile(const char* sourcePath, const char* name,
                                          int32_t* count, int64_t* freeKB) {
  const int32_t result = [&]() {
    const char* documentName = name != nullptr ? name : sourcePath;
    if (documentName == nullptr || *documentName == 0 || sourcePath == nullptr) {
      return kQueueResultFailed;
    }
    std::unique_ptr<char, FreeText> extension(StrDupExtension(documentName));
    if (extension == nullptr || *extension == 0) return kQueueResultUnsupported;
    CSingleLock held(&lock, 1);
    // The kind is checked before the file moves: a document that no index takes stays
    // with its sender.
    const int32_t selector = SelectorForExtension(extension.get());
    if (selector < 0) return kQueueResultUnsupported;
    if (queueFolder.GetLength() == 0 || !IsRegularFile(sourcePath) || !IsInsideRoot(sourcePath)) {
      return kQueueResultFailed;
    }
    const char* slash = std::strrchr(documentName, '/');
    const char* backslash = std::strrchr(documentName, '\\');
    const char* fileName = slash > backslash ? slash + 1 : (backslash != nullptr ? backslash + 1 : documentName);
    if (*fileName == 0) return kQueueResultFailed;
    // A taken name gets a number; the move itself never replaces a file, so two writers
    // can never take one name.
    CXStr target(queueFolder);
    target.Append(fileName);
    while (!MoveFileText(sourcePath, target.GetTextOrEmpty())) {
      if (!FileExists(target.GetTextOrEmpty())) {
        log.Printf(kLogKindError, kLogLevelGeneral, "Cannot move '%s' into the queue folder",
                   sourcePath);
        return kQueueResultFailed;
      }
      target.Assign(queueFolder);
      target.AppendFormat("%s_%d.%s", fileName, nameCounter++, extension.get());
    }
    QueueJob(std::make_unique<CDocumentFileJob>(selector, target.GetTextOrEmpty(), true), count);
    return kQueueResultOk;
  }();
  if (freeKB != nullptr) *freeKB = GetQueueDiskSpace();
  return result;
}

int32_t CIndexerThread::QueueStaticDocument(const char* path, int32_t* count) {
  std::unique_ptr<char, FreeText> extension(StrDupExtension(path));
  if (extension == nullptr || *extension == 0) return kQueueResultUnsupported;
  CSingleLock held(&lock, 1);
  const int32_t selector = SelectorForExtension(extension.get());
  if (selector < 0) return kQueueResultUnsupported;
  if (!IsRegularFile(path) || !IsInsideRoot(path)) return kQueueResultFailed;
  QueueJob(std::make_unique<CDocumentFileJob>(selector, path, false), count);
  return kQueueResultOk;
}

int32_t CIndexerThread::OnInit() {
  log.Write(kLogKindMessage, kLogLevelCritical, "Starting...");
  if (xmlIndexFolder.GetLength() > 0 && !xmlIndexStarted && xmlIndex != nullptr) {
    log.Write(kLogKindMessage, kLogLevelCritical, "  XML Indexer...");
    xmlIndexStarted = true;
    if (xmlIndex->Open(kXmlIndexName, xmlIndexFolder.GetTextOrEmpty(), kIndexMaxSize) == 0) {
      xmlIndex->SetContentPaths(kXmlContentPaths);
      xmlIndex->AddSummarySpecs(kXmlSummarySpecs);
    } else {
      log.Write(kLogKindError, kLogLevelCritical, "Failed to initialize xml index");
    }
  }
  if (emailIndexFolder.GetLength() > 0 && !emailIndexStarted && emailIndex != nullptr) {
    log.Write(kLogKindMessage, kLogLevelCritical, "  EML Indexer SQL...");
    emailIndexStarted = true;
    if (emailIndex->Open(kEmailIndexName, emailIndexFolder.GetTextOrEmpty(), kIndexMaxSize) != 0) {
      log.Write(kLogKindError, kLogLevelCritical, "Failed to initialize email index");
    }
  }
  LoadJobList();
  ReadDoneListFile();
  log.Write(kLogKindMessage, kLogLevelCritical, "Started Indexer");
  return 1;
}

void CIndexerThread::QueueHotFolder() {
  CXStr hot;
  int32_t limit = 0;
  {
    CSingleLock held(&lock, 1);
    if (hotFolder.GetLength() == 0 || queueFolder.GetLength() == 0 ||
        strcmp(hotFolder.GetTextOrEmpty(), "/") == 0) {
      return;
    }
    // A large hot folder is listed once per half batch, not on every pass.
    if (static_cast<int32_t>(pendingJobs.size()) > hotFolderQueueLimit / 2) return;
    limit = hotFolderQueueLimit;
    hot.Assign(hotFolder);
  }
  std::vector<const char*> patterns;
  if (xmlIndex != nullptr && xmlIndex->IsOpen()) {
    patterns.insert(patterns.end(), std::begin(kXmlHotFolderPatterns), std::end(kXmlHotFolderPatterns));
  }
  if (emailIndex != nullptr && emailIndex->IsOpen()) {
    patterns.insert(patterns.end(), std::begin(kEmailHotFolderPatterns), std::end(kEmailHotFolderPatterns));
  }
  for (const char* pattern : patterns) {
    CDirectoryScan scan(hot.GetTextOrEmpty());
    scan.SetFlags(kScanFiles);
    scan.SetPattern(pattern);
    for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
      const CXStr path(entry->GetPath());
      scan.RecycleFileEntry(&entry);
      int32_t count = 0;
      const int32_t queued = QueueDocumentFile(path.GetTextOrEmpty(), nullptr, &count, nullptr);
      if (IsStopRequested() || (queued == kQueueResultOk && count >= limit)) return;
    }
  }
}

bool CIndexerThread::TakesAnotherJob(std::chrono::steady_clock::time_point sliceEnd) {
  if (IsStopRequested() || GetNice() != 0 || runsSinceCommit > kCommitInterval ||
      std::chrono::steady_clock::now() >= sliceEnd || GetQueueCount() == 0) {
    return false;
  }
  return !IndexesNeedCommit();
}

int32_t CIndexerThread::RunOnce() {
  if (commitFailed) {
    RetryFailedCommit();
    return 1;
  }
  QueueHotFolder();
  int32_t result = RunNextJob();
  // Without a pause between jobs, a pass runs jobs back to back for a short slice: the
  // thread's own rest between passes would otherwise cap the rate, not the work. The
  // slice ends before a commit falls due, so commits come exactly as they would.
  const auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusySliceMs);
  while (result == kJobStateSuccess && TakesAnotherJob(sliceEnd)) result = RunNextJob();
  bool commitRequested = false;
  if (result == kJobStateSuccess) {
    if (committed) uncommittedSince = std::chrono::steady_clock::now();
    committed = false;
    if (runsSinceCommit > kCommitInterval) {
      runsSinceCommit = 0;
      commitRequested = true;
    } else {
      commitRequested = IndexesNeedCommit();
    }
    SleepUnlessStopped(0);
  } else if (result == kNoJobRan && WorkFollowsSoon()) {
    // Documents come a few at a time (the archiver hands over what arrived since its last
    // request): the commit, and the lists written with it, wait for a pause in them, so
    // that one commit takes many documents and the commits do not set the pace.
  } else if (result != kJobStateFailed) {
    if (result == kNoJobRan) {
      CSingleLock held(&lock, 1);
      if (pendingJobs.empty() || pendingJobs.front()->GetType() == kJobTypeNone) {
        commitRequested = true;
        SaveTodoList(true);
        if (doneDirty) WriteDoneListFile();
      }
    }
    if (emailIndex != nullptr && emailIndex->IsOpen() &&
        emailIndex->ConvertLegacyStep(this) != 0) {
      // Legacy data is converted between jobs and committed when the index says so.
      committed = false;
      commitRequested = emailIndex->NeedsCommit();
      if (commitRequested) {
        uint64_t next = 0;
        uint64_t total = 0;
        emailIndex->GetLegacyProgress(next, total);
        log.Printf(kLogKindMessage, kLogLevelDebug, "Indexing Legacy data %llu/%llu",
                   static_cast<unsigned long long>(next), static_cast<unsigned long long>(total));
      }
    } else {
      // No legacy data waits for conversion: the thread rests. It commits first, so that
      // the last documents of a batch are durable (and their files gone) at once rather
      // than a rest later. A job queued meanwhile ends the rest (QueueJob wakes it).
      CommitIfRequested(commitRequested);
      int32_t rest = 0;
      {
        CSingleLock held(&lock, 1);
        rest = idleRestMs;
      }
      SleepUntilWoken(rest);
    }
  }
  CommitIfRequested(commitRequested);
  {
    CSingleLock held(&lock, 1);
    SaveTodoList(false);
  }
  SleepUnlessStopped(GetNice());
  return 1;
}

bool CIndexerThread::WorkFollowsSoon() {
  if (committed) return false;
  const auto now = std::chrono::steady_clock::now();
  const auto until = std::min(now + std::chrono::milliseconds(kIdleCommitWaitMs),
                              uncommittedSince + std::chrono::milliseconds(kCommitLatencyMs));
  // A wake can be left over from a job queued while the last one ran (that job has run
  // since): the wait goes on until a job is really queued or the time is up.
  while (!IsStopRequested()) {
    if (GetQueueCount() > 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    SleepUntilWoken(static_cast<int32_t>(left));
  }
  return false;
}

void CIndexerThread::CommitIfRequested(bool requested) {
  // After a failed commit only RetryFailedCommit commits, once it indexed the e-mails again.
  if (!requested || committed || commitFailed) return;
  log.Write(kLogKindMessage, kLogLevelDebug, "Commit...");
  int64_t count = 0;
  if (xmlIndex != nullptr && xmlIndex->IsOpen()) {
    xmlIndex->Commit();
    count = static_cast<int64_t>(xmlIndex->GetHeader().nextRecordId);
  }
  bool emailCommitted = true;
  if (emailIndex != nullptr && emailIndex->IsOpen()) {
    emailCommitted = emailIndex->Commit();
    count = emailIndex->GetEmailCount();
  }
  if (!emailCommitted) {
    log.Printf(kLogKindError, kLogLevelCritical,
               "Commit failed: %s; the e-mails indexed since the last commit are indexed again",
               emailIndex->GetLastErrorText());
    DeleteCommittedFiles(false);
    RequeueUncommittedEmails();
    return;
  }
  log.Printf(kLogKindMessage, kLogLevelVerbose, "Commit complete (%lld)",
             static_cast<long long>(count));
  committed = true;
  DeleteCommittedFiles(true);
}

void CIndexerThread::DeleteCommittedFiles(bool emailCommitted) {
  std::vector<AwaitingFile> files;
  {
    CSingleLock held(&lock, 1);
    files.swap(filesAwaitingCommit);
    if (!emailCommitted) {
      const auto email = std::stable_partition(files.begin(), files.end(), [](const AwaitingFile& file) {
        return file.selector != kIndexSelectorEmail;
      });
      filesAwaitingCommit.assign(std::make_move_iterator(email), std::make_move_iterator(files.end()));
      files.erase(email, files.end());
    }
  }
  for (const AwaitingFile& file : files) DeleteFileSafely(file.path.GetTextOrEmpty(), 0, false);
}

void CIndexerThread::RequeueUncommittedEmails() {
  CSingleLock held(&lock, 1);
  std::vector<std::unique_ptr<CIndexJob>> jobs;
  for (const AwaitingFile& file : filesAwaitingCommit) {
    jobs.push_back(std::make_unique<CDocumentFileJob>(kIndexSelectorEmail, file.path.GetTextOrEmpty(), true));
    jobs.back()->SetId(nextJobId++);
  }
  filesAwaitingCommit.clear();
  pendingJobs.insert(pendingJobs.begin(), std::make_move_iterator(jobs.begin()),
                     std::make_move_iterator(jobs.end()));
  requeuedJobs = static_cast<int32_t>(jobs.size());
  commitFailed = true;
  SaveTodoList(false);
}

void CIndexerThread::RetryFailedCommit() {
  SleepUnlessStopped(kCommitRetryMs);
  // Only the e-mails of the failed commit are indexed before it is tried again: the
  // indexer takes up no other job while the index cannot commit.
  for (int32_t left = requeuedJobs; left > 0 && !IsStopRequested(); left--) RunNextJob();
  if (IsStopRequested()) return;
  committed = false;
  commitFailed = false;
  CommitIfRequested(true);
}

std::vector<CXStr> CIndexerThread::NextEmailFiles() {
  std::vector<CXStr> files;
  if (emailIndex == nullptr) return files;
  const size_t count = std::min(pendingJobs.size(), static_cast<size_t>(kReadAheadJobs));
  for (size_t index = 0; index < count; index++) {
    const CIndexJob& next = *pendingJobs[index];
    const char* file = next.GetDocumentFile();
    if (file != nullptr && next.GetIndexSelector() == kIndexSelectorEmail && next.GetTries() < tryLimit) {
      files.emplace_back(file);
    }
  }
  return files;
}

int32_t CIndexerThread::RunNextJob() {
  CSingleLock running(&runLock, 1);
  CSingleLock held(&lock, 1);
  if (pendingJobs.empty()) return kNoJobRan;
  runsSinceCommit++;
  while (currentJob == nullptr && !pendingJobs.empty()) {
    std::unique_ptr<CIndexJob> job = std::move(pendingJobs.front());
    pendingJobs.pop_front();
    if (job->GetTries() < tryLimit) {
      currentJob = std::move(job);
      break;
    }
    job->Abandon();
    SaveTodoList(!IsRestorableFromQueue(*job));
    AppendDoneJob(*job);
  }
  if (currentJob == nullptr) return kNoJobRan;
  CIndexJob& job = *currentJob;
  job.Begin(&log);
  todoDirty = true;
  const std::vector<CXStr> nextFiles = NextEmailFiles();
  held.Unlock();
  // The e-mail index prepares the next jobs' files while this job runs.
  for (const CXStr& file : nextFiles) emailIndex->ReadAhead(file.GetTextOrEmpty());
  CStr errorText;
  const int32_t result = ExecuteJob(job, errorText);
  held.Lock();
  job.Complete(&log, result, errorText.GetTextOrEmpty());
  if (result == kJobStateSuccess && job.GetOwnedFile() != nullptr) {
    filesAwaitingCommit.push_back({CXStr(job.GetOwnedFile()), job.GetIndexSelector()});
  }
  SaveTodoList(!IsRestorableFromQueue(job));
  AppendDoneJob(job);
  currentJob.reset();
  return result;
}
