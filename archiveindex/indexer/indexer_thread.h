// CIndexerThread: the archive service's worker thread "IndexerThread". It empties the hot
// folder into the queue folder, runs the queued jobs one per pass (back to back for a
// short slice when the pause between jobs is 0) against the indexes it owns, commits them
// when work pauses, and keeps the pending and finished job lists in joblisttodo.xml and
// joblistdone.xml in the archive folder. An idle pass rests kIdleSleepMs; a job queued
// (QueueJob, from the index port or the hot folder) ends the rest at once. Documents
// that come a few at a time share a commit: an idle pass commits once no job came for
// kIdleCommitWaitMs, or the oldest document not committed is kCommitLatencyMs old.
//
// Interface:
//   Setup(archive, emailIndex, xmlIndex, queue, tryLimit, doneLimit) -> 1;
//   CreateIndexes(emailIndex, xmlIndex): takes the index objects (either may be null; an
//     index whose folder Setup left empty is never opened, and its documents are
//     refused);
//   SetRootFolder(path): the folder every file path must lie in (the program folder);
//   SetNice(ms), SetHotFolder(path) -> true when the folder is there;
//     SetHotFolderQueueLimit(jobs): files leave the hot folder while fewer jobs wait, and
//     it is read again once no more than half as many wait;
//   IndexesReady() -> 1 when every index object is open;
//   QueueDocumentFile(source, name, &count, &freeKB) -> 0, kQueueResultFailed or
//     kQueueResultUnsupported; QueueStaticDocument(path, &count), the same for a document
//     indexed where it lies; GetQueueCount(), GetQueueDiskSpace();
//   the thread's steps OnInit (open the indexes, load the lists) and RunOnce (one pass);
//   RunNextJob() -> the job's result, or 3 when no job ran;
//   the job lists (indexer_job_lists.cpp): QueueJob, SaveTodoList, AppendDoneJob,
//     LoadJobList, Relocate, WriteJobListXml, WriteTodoListXml, WriteDoneListXml;
//   GetLog() (the log "Indexer"), GetEmailIndex(), GetXmlIndex().
//
// Durability: a document is moved into the queue folder before its job is queued, and
// the queue folder is the record of the documents that wait: at start every queued file
// without a job gets one and every job whose owned file is gone is dropped, so a kill at
// any moment loses no document. The pending list is rewritten whole (temporary file,
// fsync, rename) at once for jobs that the queue folder cannot restore (deletes, moves,
// documents that are not queue files), and otherwise at most once a second, so a burst of
// queued files costs a few writes, not one per file. A document's queued file is deleted
// only after the commit that holds it; until then it stays in the queue folder. A commit
// that fails (a full disk) rolls its changes back: the indexer logs it, puts the jobs of
// the e-mails it held back at the head of the list, and after kCommitRetryMs indexes
// those again, and only those, and commits; it takes up other jobs once a commit
// succeeded.
//
// Security: every path the indexer takes from outside (a document to queue, a path or
// folder read back from the job list, the hot folder) must lie in the root folder; one
// that leads elsewhere, also through a symbolic link, is refused.
//
// Concurrency: the indexer lock guards the lists, the current job, the folders, the
// counters and the pause; the index and query servers call in from the main thread. A job
// runs with the indexer lock released, under the run lock, which Relocate takes first so
// that no queued file moves under a running job. As a job starts, the e-mail index is told
// the files of the next few jobs that add e-mails (CDatabaseIndex::ReadAhead): it reads
// and prepares them beside the current job, and uses what it prepared only for a file
// unchanged; jobs still run one after another in list order.
#ifndef ARCHIVEINDEX_INDEXER_INDEXER_THREAD_H
#define ARCHIVEINDEX_INDEXER_INDEXER_THREAD_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "archiveindex/indexer/index_job.h"
#include "archiveindex/indexes/database_index.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/thread.h"
#include "shared/storage/logs/locked_log_file.h"

inline constexpr char kIndexerThreadName[] = "IndexerThread";
inline constexpr char kIndexerLogName[] = "Indexer";
inline constexpr char kEmailIndexName[] = "emlindexer";
inline constexpr char kXmlIndexName[] = "xmlindexer";
// What the XML index's summaries are made of, and which it makes.
inline constexpr char kXmlContentPaths[] = "/document/item/contents|/DOCUMENT/DRECONTENT";
inline constexpr char kXmlSummarySpecs[] = "2sentence";
// The size argument of the index opens (the index base keeps it for its stores).
inline constexpr int64_t kIndexMaxSize = 134217728;
inline constexpr int32_t kDefaultNiceMs = 50;
inline constexpr int32_t kDefaultTryLimit = 3;
// A commit is forced once this many jobs ran since the last forced one.
inline constexpr int32_t kCommitInterval = 1000;
// With no pause between jobs (nice 0), one pass runs jobs back to back for this long. The
// thread rests 10 ms after every pass: after a 100 ms slice that was a tenth of an ingest.
inline constexpr int32_t kBusySliceMs = 500;
// As a job starts, the e-mail files of this many next jobs are named to the e-mail index
// to be read ahead: a few, so that a read-ahead that lost its processor for a moment is
// still ahead when it gets it back.
inline constexpr int32_t kReadAheadJobs = 4;
// An idle pass rests this long after its commit, unless a job queued meanwhile wakes it.
inline constexpr int32_t kIdleSleepMs = 2000;
// Before it commits, an idle pass waits this long for another job, and skips the commit
// when one came, unless the oldest document not committed was indexed kCommitLatencyMs
// ago: documents that come a few at a time share their commits.
inline constexpr int32_t kIdleCommitWaitMs = 100;
inline constexpr int32_t kCommitLatencyMs = 1000;
// After a failed commit the indexer rests this long before it indexes the documents of
// that commit again and retries.
inline constexpr int32_t kCommitRetryMs = 2000;
// The finished list is written at least this often while it changes.
inline constexpr int64_t kDoneListWriteSeconds = 60;
// Pending-list changes that the queue folder restores are written at most this often,
// and at most so often that writing the list takes one part in kTodoListWriteShare of the
// time: a list of many thousand queued files is megabytes, written whole.
inline constexpr int64_t kTodoListWriteSeconds = 1;
inline constexpr int64_t kTodoListWriteShare = 50;
// The hot folder is taken in batches: its files move into the queue only while fewer
// jobs than this wait, so a folder of a million files costs neither a job in memory nor
// a line of the pending list per file; the rest wait in the hot folder, which a restart
// reads again.
inline constexpr int32_t kHotFolderQueueLimit = 10000;

// Results of QueueDocumentFile.
inline constexpr int32_t kQueueResultOk = 0;
inline constexpr int32_t kQueueResultFailed = -1;
inline constexpr int32_t kQueueResultUnsupported = -5;
// RunNextJob's answer when no job ran.
inline constexpr int32_t kNoJobRan = 3;

class CIndexerThread : public CThread {
 public:
  CIndexerThread();
  ~CIndexerThread() override;

  int32_t Setup(const char* archiveFolder, const char* emailIndexFolder,
                const char* xmlIndexFolder, const char* queueFolder, int32_t tryLimit,
                int32_t doneLimit);
  void CreateIndexes(std::unique_ptr<CDatabaseIndex> emailIndexObject,
                     std::unique_ptr<CXmlDocumentIndex> xmlIndexObject = nullptr);
  void SetRootFolder(const char* path);
  void SetNice(int32_t milliseconds);
  bool SetHotFolder(const char* path);
  int32_t IndexesReady();
  int32_t QueueDocumentFile(const char* sourcePath, const char* name, int32_t* count,
                            int64_t* freeKB);
  // A document indexed where it lies (never moved or deleted): the same answers.
  int32_t QueueStaticDocument(const char* path, int32_t* count);
  int32_t GetQueueCount();
  int64_t GetQueueDiskSpace();

  int32_t OnInit() override;
  int32_t RunOnce() override;
  int32_t RunNextJob();

  // --- Job lists (indexer_job_lists.cpp) -------------------------------------------------
  // Numbers the job and appends it; its place in the list, -1 for a null job. *count gets
  // the number of pending jobs.
  int32_t QueueJob(std::unique_ptr<CIndexJob> job, int32_t* count);
  // Writes the pending list now (forced) or when it is due.
  void SaveTodoList(bool forced);
  // Puts the finished job at the head of the finished list (under the lock).
  void AppendDoneJob(CIndexJob& job);
  // Reads the pending list and reconciles it with the queue folder.
  void LoadJobList();
  int32_t Relocate(const char* archiveFolder, const char* emailIndexFolder,
                   const char* xmlIndexFolder, const char* queueFolder);
  void WriteJobListXml(CStr& out);
  void WriteTodoListXml(CStr& out);
  void WriteDoneListXml(CStr& out);

  CLogFile* GetLog() { return &log; }
  CDatabaseIndex* GetEmailIndex() { return emailIndex.get(); }
  CXmlDocumentIndex* GetXmlIndex() { return xmlIndex.get(); }
  const char* GetQueueFolder() const { return queueFolder.GetTextOrEmpty(); }
  const char* GetHotFolder() const { return hotFolder.GetTextOrEmpty(); }
  int32_t GetNice();
  // The number of pending jobs up to which the hot folder is taken (tests set it low).
  void SetHotFolderQueueLimit(int32_t limit);
  // How long an idle pass rests (kIdleSleepMs; tests set it long, so that only a wake
  // ends it).
  void SetIdleRest(int32_t milliseconds);
  // How often the pending list was written since the indexer was made.
  int32_t GetTodoListWrites() const { return todoListWrites; }

 private:
  // Runs the job on the index its selector names; kJobStateBadParameter without one.
  int32_t ExecuteJob(CIndexJob& job, CStr& errorText);
  // The files of the next kReadAheadJobs jobs that add to the e-mail index, in run order
  // (under the lock).
  std::vector<CXStr> NextEmailFiles();
  // Whether an open index has a commit due.
  bool IndexesNeedCommit();
  // On an idle pass with documents not committed: waits up to kIdleCommitWaitMs for a job
  // (not past kCommitLatencyMs after the first of them) and answers whether one came.
  bool WorkFollowsSoon();
  // The index selector of a document's extension, or -1 when no index takes it.
  int32_t SelectorForExtension(const char* extension);
  bool IsInsideRoot(const char* path);
  void QueueHotFolder();
  // Whether a pass without a pause may run one more job before its slice ends.
  bool TakesAnotherJob(std::chrono::steady_clock::time_point sliceEnd);
  // Commits the open indexes when asked and not done since the last change, then deletes
  // the queued files whose documents the commit made durable; after a failed commit of
  // the e-mail index its documents are queued again (RequeueUncommittedEmails).
  void CommitIfRequested(bool requested);
  // The queued files of the documents committed; e-mail files only when emailCommitted.
  void DeleteCommittedFiles(bool emailCommitted);
  // Puts a job for each e-mail file of the failed commit at the head of the list.
  void RequeueUncommittedEmails();
  // A pass after a failed commit: the rest, the requeued jobs, the commit.
  void RetryFailedCommit();
  // The pending list as the file holds it.
  void RenderTodoList(CStr& out);
  void WriteTodoListFile();
  void WriteDoneListFile();
  void ReadDoneListFile();
  // Drops loaded jobs whose files are gone or lie outside the folders they belong in,
  // then queues a job for every queue file that has none.
  void ReconcileWithQueueFolder();
  // Jobs whose loss the queue folder cannot make good.
  static bool IsRestorableFromQueue(CIndexJob& job);

  CLockedLogFile log;
  CCriticalSection lock;     // the indexer lock
  CCriticalSection runLock;  // held while a job runs
  CXStr rootFolder;
  CXStr archiveFolder;
  CXStr todoPath;
  CXStr donePath;
  CXStr hotFolder;
  CXStr queueFolder;
  CXStr emailIndexFolder;
  CXStr xmlIndexFolder;
  int32_t nameCounter = 0;
  int32_t nice = kDefaultNiceMs;
  int32_t hotFolderQueueLimit = kHotFolderQueueLimit;
  int32_t idleRestMs = kIdleSleepMs;
  int32_t tryLimit = kDefaultTryLimit;
  int32_t doneLimit = 0;
  int32_t nextJobId = 0;
  std::deque<std::unique_ptr<CIndexJob>> pendingJobs;
  std::unique_ptr<CIndexJob> currentJob;
  // Finished jobs as "<job .../>" lines, newest first, at most doneLimit (0: no limit).
  std::deque<CStr> doneJobs;
  bool doneDirty = false;
  TimeValue doneWritten = 0;
  bool todoDirty = false;
  TimeValue todoWritten = 0;
  // When the last pending-list write ended, and how long it took.
  std::chrono::steady_clock::time_point todoWriteEnd;
  std::chrono::steady_clock::duration todoWriteCost{};
  int32_t todoListWrites = 0;
  bool listLoaded = false;  // nothing is written over a list that was never read
  bool emailIndexStarted = false;
  std::unique_ptr<CDatabaseIndex> emailIndex;
  bool xmlIndexStarted = false;
  std::unique_ptr<CXmlDocumentIndex> xmlIndex;
  bool committed = false;
  // When the first document after the last commit was indexed.
  std::chrono::steady_clock::time_point uncommittedSince{};
  int32_t runsSinceCommit = 0;
  // Queued files of documents indexed but not yet committed, with their index selector.
  struct AwaitingFile {
    CXStr path;
    int32_t selector;
  };
  std::vector<AwaitingFile> filesAwaitingCommit;
  // Set while the last commit of the e-mail index failed; the jobs requeued then.
  bool commitFailed = false;
  int32_t requeuedJobs = 0;
};

#endif  // ARCHIVEINDEX_INDEXER_INDEXER_THREAD_H
