// CDatabaseIndex: the base of the archive's database-backed indexes (the e-mail index
// derives from it): the index folder with its header "<name>.mih" and the folders
// "indexdb/" and "data/", the index lock, the SQLite transaction and commit policy,
// deleting and moving the whole index, and the query options of query-port requests.
//
// Interface:
//   Open(name, dir, maxSize) -> 0, or -1 when the folders cannot be made; the derived
//     index opens its database afterwards;
//   the operations each derived index supplies: AddFile, RemoveRecord, GetEmailCount;
//   Commit(); NeedsCommit(); CountChange() before each change; SaveHeader();
//   DeleteIndex() and MoveIndex(newDir) -> 0 or -1 (both reopen the index);
//   MoveIndexIfDifferent(newDir) -> 1 when nothing needed to move, else MoveIndex;
//   UpdateDateRange(date); the query options GetBatchStart .. ParseSortKey and
//   GetQueryOptions; IsOpen, GetFolder, GetName, GetHeader, GetLastErrorText,
//   GetIndexLock; SetDebugCopy / GetDebugCopy (the derived index copies each file it is
//   given to a fixed place while it is on).
//
// Results: 0 success, -1 failure with GetLastErrorText saying why (the codes of the
// derived indexes go down to -10).
//
// Transactions: the first change after a commit begins an exclusive transaction; the
// commit ends it, and the next change begins the next one, so an idle index holds no
// lock that would keep readers out. NeedsCommit answers true when the open transaction
// is older than kCommitAgeSeconds or holds more than the change limit.
//
// A move first tries to rename the index folder in one step; where that is not possible
// (another file system) it moves file by file and, when that fails part way, moves the
// files back, reopens the index where it was and answers -1: an index is never left
// split between two folders or closed after a failed move. A move into a folder that
// already holds files, or into or out of its own tree, is refused.
//
// Concurrency: every writer (open, add, commit, delete, move) holds the index lock, a
// re-entrant lock that the indexer thread and the query port each take through a scoped
// holder of their own. A commit releases it around the flush step so that a waiting
// query gets in. Derived classes call Close() in their destructors, so that the final
// commit still reaches their hooks.
#ifndef ARCHIVEINDEX_INDEXES_DATABASE_INDEX_H
#define ARCHIVEINDEX_INDEXES_DATABASE_INDEX_H

#include <atomic>
#include <cstdint>

#include "archiveindex/indexes/index_header.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/sql/sql_database.h"

class CHTTPRequest;
class CThread;

inline constexpr int32_t kIndexResultOk = 0;
inline constexpr int32_t kIndexResultFailed = -1;
// A transaction is committed once it is this old or holds more changes than the limit.
inline constexpr int64_t kCommitAgeSeconds = 300;
inline constexpr int32_t kDefaultChangeLimit = 1000;

class CDatabaseIndex {
 public:
  CDatabaseIndex();
  virtual ~CDatabaseIndex();
  CDatabaseIndex(const CDatabaseIndex&) = delete;
  CDatabaseIndex& operator=(const CDatabaseIndex&) = delete;

  virtual int32_t Open(const char* name, const char* dir, int64_t maxSize);
  // Adds the documents of a file; bytes and count receive what was added.
  virtual int32_t AddFile(const char* path, int64_t* bytes, int32_t* count) = 0;
  // Removes one record by its id; the e-mail index removes nothing and answers -3.
  virtual int32_t RemoveRecord(int64_t recordId) = 0;
  // The number of stored documents, reported after a commit.
  virtual int64_t GetEmailCount() = 0;
  virtual int32_t DeleteIndex();
  // The index's info element (flag 0x10 adds its disk usage) -> 0, and its statistics
  // elements -> 0, or -1 when it is not open; *freeSpace gets the free disk space in KB.
  virtual int32_t GetInfoXml(int32_t flags, CStr& out) {
    (void)flags;
    out.Empty();
    return 0;
  }
  virtual int32_t GetStatisticsXml(CStr& out, int64_t* freeSpace) {
    (void)out;
    (void)freeSpace;
    return -1;
  }
  virtual int32_t MoveIndex(const char* newDir);
  // One step of converting data of an earlier storage format: 1 while data remains, else 0.
  virtual int32_t ConvertLegacyStep(CThread* thread) {
    (void)thread;
    return 0;
  }
  virtual void GetLegacyProgress(uint64_t& next, uint64_t& total) { next = total = 0; }
  int32_t MoveIndexIfDifferent(const char* newDir);
  void Commit();
  virtual bool NeedsCommit();
  virtual int32_t SaveHeader();
  void CountChange();
  void UpdateDateRange(TimeValue date) { header.UpdateDateRange(date); }

  // --- Query options of a query-port request ----------------------------------------
  int32_t GetBatchStart(CHTTPRequest& request);
  int32_t GetBatchLength(CHTTPRequest& request);
  int32_t GetThreshold(CHTTPRequest& request);
  bool GetDedup(CHTTPRequest& request);
  // The code of "sort"; *secondSort (when given) is always 0.
  int32_t GetSort(CHTTPRequest& request, int32_t* secondSort);
  virtual int32_t ParseSortKey(const char* text);
  // Fills the four outputs (each may be null) and answers the de-duplication flag, which
  // it also keeps (GetLastDedup).
  bool GetQueryOptions(CHTTPRequest& request, int32_t* start, int32_t* length,
                       int32_t* threshold, int32_t* sort);
  bool GetLastDedup() const { return lastDedup; }

  bool IsOpen() const { return open; }
  const char* GetName() const { return name.GetTextOrEmpty(); }
  const char* GetFolder() const { return folder.GetTextOrEmpty(); }
  const CIndexHeader& GetHeader() const { return header; }
  const char* GetLastErrorText() const { return lastError.GetTextOrEmpty(); }
  CCriticalSection& GetIndexLock() { return indexLock; }
  // The database, for readers that hold the index lock.
  CSQLDatabase& GetDatabase() { return database; }
  int32_t GetTransactionCount() const { return transactionCount; }
  // The debug copy of each file as it is added (the index port's
  // "debugcurrentindexfile"); set from the main thread, read by the indexer thread.
  void SetDebugCopy(bool on) { debugCopy = on; }
  bool GetDebugCopy() const { return debugCopy; }

 protected:
  // The flush step of a commit, run without the lock, and the commit step, under it.
  virtual void FlushHook() {}
  virtual void CommitHook() {}
  // Closes the stores and the database before a delete or a move; the base closes the
  // database.
  virtual void CloseStores();
  // Commits and closes; safe to call more than once.
  void Close();
  void SetLastError(const char* format, ...) QZV_PRINTF_FORMAT(2, 3);
  // The header the derived index advances as it stores documents.
  CIndexHeader& Header() { return header; }
  // The header path of the open index.
  const char* GetHeaderPath() const { return headerPath.GetTextOrEmpty(); }
  // Opened by the derived index below GetFolder() + "indexdb/".
  CSQLDatabase database;
  int32_t changeLimit = kDefaultChangeLimit;
  int32_t defaultBatchLength;
  int32_t defaultThreshold = 0;

 private:
  // Commits the open transaction, if any.
  void EndTransaction();
  // The move itself, with the lock held and the index closed; false with the error set.
  bool MoveFolder(const char* from, const char* to);

  std::atomic<bool> open{false};  // read by the servers without the lock
  std::atomic<bool> debugCopy{false};
  CCriticalSection indexLock;
  CIndexHeader header;
  CXStr headerPath;
  CXStr name;
  CXStr folder;  // with a trailing '/'
  int64_t maxSize = 0;
  int32_t transactionCount = -1;  // changes in the open transaction; -1: none open
  TimeValue transactionStart = 0;
  bool lastDedup = true;
  CStr lastError;
};

#endif  // ARCHIVEINDEX_INDEXES_DATABASE_INDEX_H
