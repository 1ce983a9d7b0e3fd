// The indexer's job lists: queueing, the pending list joblisttodo.xml and its
// reconciliation with the queue folder, the finished list joblistdone.xml, the list views
// of the index port, and relocation on reconfiguration (see indexer_thread.h).
//
// joblisttodo.xml: "<jobs>\n<count>N</count>\n<idcount>ID</idcount>\n", one
// "<job .../>\n" line per pending job in run order, "</jobs>\n". joblistdone.xml:
// "<jobs>\n", one line per finished job, newest first, "</jobs>\n".
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/stored_formats.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/disk_file.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// The space at the end matters: a search for this text passes over the "<jobs>" line, which would
// otherwise be taken for a job. Writers and readers share the constant so that they agree.
constexpr char kJobElementStart[] = "<job ";
constexpr char kListEnd[] = "</jobs>\n";

// True when the path lies directly in the folder (a '/'-ended folder text).
bool IsFileOfFolder(const char* path, const CXStr& folder) {
  // The comparison is plain text. For the folder "/q/", "/q/a.eml" is accepted, while "/q/" itself
  // and "/q/sub/a.eml" are not. An empty folder text is refused first, because as a prefix it
  // would match every path.
  const size_t length = static_cast<size_t>(folder.GetLength());
  return length > 0 && std::strncmp(path, folder.GetTextOrEmpty(), length) == 0 &&
         path[length] != 0 && std::strchr(path + length, '/') == nullptr;
}

}  // namespace

// A job is restorable when its file in the queue folder is enough to make it again, as
// ReconcileWithQueueFolder does. Its entry in the stored list may therefore be written late; any
// other job exists only in that list.
bool CIndexerThread::IsRestorableFromQueue(CIndexJob& job) {
  return job.GetType() == kJobTypeAddDocument && job.GetOwnedFile() != nullptr;
}

// Appends the job and returns its zero-based place in the list, or -1 for a null job. If count is
// given, it receives the new list length. SaveTodoList takes the same lock again, so the lock has
// to be one that its owner can re-enter.
int32_t CIndexerThread::QueueJob(std::unique_ptr<CIndexJob> job, int32_t* count) {
  if (job == nullptr) return -1;
  CSingleLock held(&lock, 1);
  job->SetId(nextJobId++);
  // This has to be asked before the job is moved into the list, since the pointer is null
  // afterwards.
  const bool restorable = IsRestorableFromQueue(*job);
  pendingJobs.push_back(std::move(job));
  const int32_t size = static_cast<int32_t>(pendingJobs.size());
  if (count != nullptr) *count = size;
  // A delete or move job is written at once, because a crash would lose it; a restorable one may
  // wait for the write limits.
  SaveTodoList(!restorable);
  // An idle indexer starts on it now, not after the rest of its idle pass.
  Wake();
  return size - 1;
}

void CIndexerThread::SaveTodoList(bool forced) {
  CSingleLock held(&lock, 1);
  // Set before the early returns below, so that a skipped write is still known to be due.
  todoDirty = true;
  // Until LoadJobList is done, a write would replace the stored list with one that lacks the jobs
  // not read yet.
  if (!listLoaded) return;
  // An unforced write is skipped if the last one is too recent, or if the pause since then is
  // shorter than a multiple of what that write cost. With a factor of 10, for example, a write of
  // 20 ms would be followed by at least 200 ms without another, so a long list cannot take up the
  // indexer's time.
  if (!forced && (ReadSystemClock() - todoWritten < kTodoListWriteSeconds ||
                  std::chrono::steady_clock::now() - todoWriteEnd <
                      todoWriteCost * kTodoListWriteShare)) {
    return;
  }
  WriteTodoListFile();
}

// Expects the caller to hold the lock, as it reads the pending list and sets the write times
// without taking it.
void CIndexerThread::WriteTodoListFile() {
  const auto start = std::chrono::steady_clock::now();
  if (pendingJobs.empty()) {
    // An empty list leaves no file; the last one is kept under ".old".
    if (FileExists(todoPath.GetTextOrEmpty())) {
      CXStr old(todoPath);
      old.Append(kOldJobListSuffix);
      // If the file stayed under its own name, the next start would read jobs that are already
      // finished.
      MoveFileReplacing(todoPath.GetTextOrEmpty(), old.GetTextOrEmpty());
    }
  } else {
    CStr text;
    RenderTodoList(text);
    // A list that cannot be written leaves the previous file in place.
    if (!WriteFileAtomically(todoPath.GetTextOrEmpty(), text.GetTextOrEmpty(),
                             static_cast<size_t>(text.GetLength()))) {
      log.Printf(kLogKindError, kLogLevelGeneral, "Cannot write the job list '%s'",
                 todoPath.GetTextOrEmpty());
      // Returning here leaves the list marked as unsaved and the write times unchanged, so the
      // next save tries again.
      return;
    }
  }
  todoDirty = false;
  todoWritten = ReadSystemClock();
  todoWriteEnd = std::chrono::steady_clock::now();
  // The cost covers rendering as well as writing; SaveTodoList uses it to space out the following
  // writes.
  todoWriteCost = todoWriteEnd - start;
  todoListWrites++;
}

// Runs under the caller's lock. The idcount is the next free id, which lets LoadJobList continue
// the numbering after a restart.
void CIndexerThread::RenderTodoList(CStr& out) {
  out.Empty();
  out.AppendFormat("<jobs>\n<count>%d</count>\n<idcount>%d</idcount>\n",
                   static_cast<int32_t>(pendingJobs.size()), nextJobId);
  for (const std::unique_ptr<CIndexJob>& job : pendingJobs) {
    out.Append(kJobElementStart);
    out.AppendCStr(job->GetAttributes());
    out.Append("/>\n");
  }
  out.Append(kListEnd);
}

// Turns the job into its list line at once, so the finished list holds text and does not depend on
// the job object. New lines go to the front and the oldest fall off the back; a limit of 0 or less
// keeps them all.
void CIndexerThread::AppendDoneJob(CIndexJob& job) {
  CSingleLock held(&lock, 1);
  CStr line(kJobElementStart);
  line.AppendCStr(job.GetAttributes());
  line.Append("/>\n");
  doneJobs.push_front(std::move(line));
  while (doneLimit > 0 && static_cast<int32_t>(doneJobs.size()) > doneLimit) doneJobs.pop_back();
  doneDirty = true;
  // Within the interval the line stays in memory only, and doneDirty records that the file is
  // behind.
  if (GetCachedTime() - doneWritten > kDoneListWriteSeconds) WriteDoneListFile();
}

void CIndexerThread::WriteDoneListFile() {
  CStr text;
  WriteDoneListXml(text);
  if (WriteFileAtomically(donePath.GetTextOrEmpty(), text.GetTextOrEmpty(),
                          static_cast<size_t>(text.GetLength()))) {
    doneDirty = false;
  }
  // The time is set even after a failed write, so a disk that refuses is tried again after the
  // interval and not at every finished job. The dirty flag stays set in that case.
  doneWritten = GetCachedTime();
}

void CIndexerThread::ReadDoneListFile() {
  // The file is read before the lock is taken, so a slow disk does not hold up threads that queue
  // jobs.
  std::unique_ptr<CStr> text = ReadFileToStr(donePath.GetTextOrEmpty(), nullptr, nullptr, "rb");
  CSingleLock held(&lock, 1);
  doneJobs.clear();
  if (text == nullptr) return;
  const char* cursor = text->GetTextOrEmpty();
  while (const char* start = std::strstr(cursor, kJobElementStart)) {
    const char* end = std::strchr(start, '\n');
    // The line keeps its newline, because WriteDoneListXml joins the lines without adding one. A
    // last line with no newline is taken up to the end of the text.
    const int32_t length = static_cast<int32_t>(end != nullptr ? end + 1 - start : std::strlen(start));
    doneJobs.emplace_back(length, start);
    // The file has the newest job first, so stopping at the limit drops the oldest.
    if (doneLimit > 0 && static_cast<int32_t>(doneJobs.size()) >= doneLimit) break;
    if (end == nullptr) break;
    cursor = end + 1;
  }
}

// Restores the pending jobs in a fixed order: read the stored list, match it with the queue
// folder, mark the list as loaded, then write it back. A missing or empty file is not an error,
// since the queue folder alone gives back the document jobs.
void CIndexerThread::LoadJobList() {
  std::unique_ptr<CStr> text = ReadFileToStr(todoPath.GetTextOrEmpty(), nullptr, nullptr, "rb");
  CSingleLock held(&lock, 1);
  if (text == nullptr || text->GetLength() == 0) {
    log.Write(kLogKindMessage, kLogLevelDebug, "XML Job list rebuilding...");
  } else {
    const char* cursor = text->GetTextOrEmpty();
    while (const char* start = std::strstr(cursor, kJobElementStart)) {
      // The first '>' ends the element, which works only because the attribute writer escapes that
      // character inside values.
      const char* end = std::strchr(start, '>');
      if (end == nullptr) break;
      CXMLDocument element;
      std::unique_ptr<CIndexJob> job;
      if (element.Parse(static_cast<int32_t>(end + 1 - start), start) == 0 &&
          element.root != nullptr) {
        job = CreateJobFromElement(*element.root);
      }
      // An element that does not parse or names no known type is passed over, and reading goes on
      // with the next one.
      if (job != nullptr) {
        // Jobs get new ids in list order; the ids stored in their elements are not kept.
        job->SetId(nextJobId++);
        pendingJobs.push_back(std::move(job));
      }
      cursor = end + 1;
    }
    if (const char* idCount = std::strstr(text->GetTextOrEmpty(), "<idcount")) {
      if (const char* close = std::strchr(idCount, '>')) {
        const int32_t stored = static_cast<int32_t>(std::strtol(close + 1, nullptr, 10));
        // The counter is only ever raised. If it has reached 4 and the file says 57, the next job
        // gets 57, so ids given out before the restart are not used again.
        if (stored > nextJobId) nextJobId = stored;
      }
    }
  }
  ReconcileWithQueueFolder();
  // This has to come before the save, which would otherwise return without writing.
  listLoaded = true;
  SaveTodoList(true);
}

// Makes jobs and queue folder agree in two passes: first it drops jobs whose path no longer
// qualifies, then it adds a job for each file of a known format that has none. The caller holds
// the lock.
void CIndexerThread::ReconcileWithQueueFolder() {
  std::set<std::string> queuedFiles;
  for (auto job = pendingJobs.begin(); job != pendingJobs.end();) {
    bool keep = true;
    if ((*job)->GetType() == kJobTypeAddDocument) {
      const char* path = static_cast<CDocumentFileJob&>(**job).GetPath();
      // An owned file belongs in the queue folder and is listed once; any document must
      // still be there and lie in the program folder.
      const bool owned = (*job)->GetOwnedFile() != nullptr;
      // The insert stands last, so only a path that passed the other checks is recorded. It
      // reports false for a path already in the set, which drops a second job for the same file.
      keep = IsRegularFile(path) && IsInsideRoot(path) &&
             (!owned || (IsFileOfFolder(path, queueFolder) && queuedFiles.insert(path).second));
    } else if ((*job)->GetType() == kJobTypeMoveIndex) {
      const char* target = static_cast<CMoveIndexJob&>(**job).GetFolder();
      // An empty target is valid: it stands for a disabled index that stays in place.
      keep = *target == 0 || IsInsideRoot(target);
    }
    if (keep) {
      ++job;
    } else {
      log.Printf(kLogKindWarning, kLogLevelDebug, "Dropping job %d: its path is gone or not allowed",
                 (*job)->GetId());
      // The erase destroys the job, so its id is logged first; the returned iterator already
      // points to the next job.
      job = pendingJobs.erase(job);
    }
  }
  CDirectoryScan scan(GetQueueFolder());
  scan.SetFlags(kScanFiles);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    // The path is taken before the entry goes back to the scan, as the entry must not be used
    // after that.
    const CXStr path(entry->GetPath());
    scan.RecycleFileEntry(&entry);
    if (queuedFiles.count(path.GetTextOrEmpty()) != 0) continue;
    std::unique_ptr<char, decltype(&std::free)> extension(StrDupExtension(path.GetTextOrEmpty()),
                                                          &std::free);
    // A file without an extension is treated like one with an unknown extension: it is skipped and
    // stays in the folder.
    const int32_t selector = extension != nullptr ? SelectorForExtension(extension.get()) : -1;
    if (selector < 0) {
      log.Printf(kLogKindWarning, kLogLevelDebug, "Skipping file '%s', unknown format",
                 path.GetTextOrEmpty());
      continue;
    }
    // This covers a file that was queued shortly before a stop, when its job had not been written
    // to the list. The job owns the file, as do all jobs made from this folder, and goes to the
    // end of the list.
    auto job = std::make_unique<CDocumentFileJob>(selector, path.GetTextOrEmpty(), true);
    job->SetId(nextJobId++);
    pendingJobs.push_back(std::move(job));
  }
}

// Moves the queue folder and the two list files, then queues a move job for each started index
// whose folder changed or was disabled. Stored paths have to change together with the files, so
// that part runs under both locks. The run lock is taken first, and code that needs both has to
// keep this order.
int32_t CIndexerThread::Relocate(const char* archive, const char* emailFolder,
                                 const char* xmlFolder, const char* queue) {
  // No queued file moves under a running job.
  CSingleLock running(&runLock, 1);
  CSingleLock held(&lock, 1);
  if (!IsPathReadable(archive)) CreateDirectoryPath(archive, kPrivateFolderMode);
  CXStr newQueue(queue);
  // IsFileOfFolder and the prefix swap below both need the folder text to end with its separator.
  EnsureTrailingBackslash(newQueue);
  if (!IsSamePath(newQueue.GetTextOrEmpty(), GetQueueFolder())) {
    CDirectoryScan scan(GetQueueFolder());
    if (!scan.MoveTo(newQueue.GetTextOrEmpty(), true, false, true, kPrivateFolderMode)) {
      log.Printf(kLogKindError, kLogLevelCritical, "Cannot move every queued file from '%s' to '%s'",
                 GetQueueFolder(), newQueue.GetTextOrEmpty());
    }
    // The jobs and the files waiting for a commit follow their files.
    const int32_t oldLength = queueFolder.GetLength();
    // Swaps the folder part and keeps the rest: with "/a/q/" of length 5, "/a/q/7.eml" becomes
    // "/b/q/7.eml". It must be given only paths that start with the old folder, which both loops
    // check first.
    auto moved = [&](const char* path) {
      CXStr newPath(newQueue);
      newPath.Append(path + oldLength);
      return newPath;
    };
    for (std::unique_ptr<CIndexJob>& job : pendingJobs) {
      if (job->GetOwnedFile() != nullptr && IsFileOfFolder(job->GetOwnedFile(), queueFolder)) {
        auto& document = static_cast<CDocumentFileJob&>(*job);
        document.SetPath(moved(document.GetPath()).GetTextOrEmpty());
      }
    }
    for (AwaitingFile& file : filesAwaitingCommit) {
      if (IsFileOfFolder(file.path.GetTextOrEmpty(), queueFolder)) {
        file.path = moved(file.path.GetTextOrEmpty());
      }
    }
    // Changed only after both loops, because they compare paths with the old folder.
    queueFolder = newQueue;
    todoDirty = true;
  }
  CXStr newArchive(archive);
  EnsureTrailingBackslash(newArchive);
  if (!IsSamePath(newArchive.GetTextOrEmpty(), archiveFolder.GetTextOrEmpty())) {
    for (auto [path, name] : {std::pair{&todoPath, kPendingJobListFile},
                              std::pair{&donePath, kFinishedJobListFile}}) {
      CXStr newPath(newArchive);
      newPath.Append(name);
      // A list that was never written has no file to move, but its path changes all the same, so
      // later writes go to the new folder.
      if (FileExists(path->GetTextOrEmpty())) {
        MoveFileReplacing(path->GetTextOrEmpty(), newPath.GetTextOrEmpty());
      }
      *path = newPath;
    }
    archiveFolder = newArchive;
  }
  // Forced, so that the stored list names the new paths before any further job runs.
  SaveTodoList(true);
  CXStr configuredEmail;
  configuredEmail.SetText(emailFolder);
  CXStr configuredXml;
  configuredXml.SetText(xmlFolder);
  xmlIndexFolder = configuredXml;
  emailIndexFolder = configuredEmail;
  // QueueJob takes the list lock by itself, and the indexer needs the run lock free to carry on
  // with its jobs.
  held.Unlock();
  running.Unlock();
  // An index moves when its job runs; one that never opened has nothing to move.
  if (xmlIndex != nullptr && xmlIndexStarted &&
      (configuredXml.GetLength() == 0 || !IsSamePath(configuredXml.GetTextOrEmpty(), xmlIndex->GetFolder()))) {
    QueueJob(std::make_unique<CMoveIndexJob>(kIndexSelectorXml, configuredXml.GetTextOrEmpty()), nullptr);
  }
  if (emailIndex != nullptr && emailIndexStarted &&
      (configuredEmail.GetLength() == 0 ||
       !IsSamePath(configuredEmail.GetTextOrEmpty(), emailIndex->GetFolder()))) {
    QueueJob(std::make_unique<CMoveIndexJob>(kIndexSelectorEmail, configuredEmail.GetTextOrEmpty()),
             nullptr);
  }
  return 1;
}

// Gives the running job alone. With none running the result is an element without attributes,
// "<job />", so a reader still gets one element.
void CIndexerThread::WriteJobListXml(CStr& out) {
  CSingleLock held(&lock, 1);
  out.Empty();
  out.Append(kJobElementStart);
  if (currentJob != nullptr) out.AppendCStr(currentJob->GetAttributes());
  out.Append("/>\n");
}

void CIndexerThread::WriteTodoListXml(CStr& out) {
  CSingleLock held(&lock, 1);
  RenderTodoList(out);
}

// Serves both the list view and WriteDoneListFile, so it takes the lock itself. The stored lines
// already end with a newline and are joined as they are.
void CIndexerThread::WriteDoneListXml(CStr& out) {
  CSingleLock held(&lock, 1);
  out.Empty();
  out.Append("<jobs>\n");
  for (const CStr& line : doneJobs) out.AppendCStr(line);
  out.Append(kListEnd);
}
