// CDatabaseIndex: the base of the archive's database-backed indexes (the e-mail index
// derives from it): on top of the shared index base (index_base.h: folder, header, lock,
// delete, move, query options) the folders "indexdb/" and "data/", the SQLite
// database, and its transaction and commit policy.
//
// Interface:
//   Open(name, dir, maxSize) -> 0, or -1 when the folders cannot be made; the derived
//     index opens its database afterwards;
//   the operations each derived index supplies: AddFile, RemoveRecord, GetEmailCount;
//   ReadAhead(path): the file an AddFile will take soon (an index may prepare it on a
//     thread of its own meanwhile; the base does nothing);
//   Commit() -> true once every change since the last commit is on disk; NeedsCommit();
//   CountChange() before each change; and everything of
//   CIndexBase (DeleteIndex and MoveIndex close the database first).
//   SetDebugCopy / GetDebugCopy (the derived index copies each file it is given to a
//   fixed place while it is on).
//
// Results: 0 success, -1 failure with GetLastErrorText saying why (the codes of the
// derived indexes go down to -10).
//
// Transactions: the first change after a commit begins an immediate transaction, which
// keeps other writers out but lets readers of the last commit in until the commit itself;
// the commit ends it, and the next change begins the next one, so an idle index holds no
// lock that would keep readers out. NeedsCommit answers true when the open transaction
// is older than kCommitAgeSeconds or holds more than the change limit.
//
// Failed commits: when the stores cannot be written (CommitHook answers false), the
// database cannot commit, or the engine already ended the transaction after a failed
// write (a full disk), every change since the last commit is rolled back and Commit
// answers false with GetLastErrorText saying why: the caller still holds the documents of
// those changes and adds them again. A change made after the engine lost the transaction
// goes into a new one that the next Commit rolls back with the rest, so no later change
// becomes durable ahead of those lost.
//
// Concurrency: as CIndexBase. A commit releases the lock around the flush step so that a
// waiting query gets in. The info and statistics reports take no index lock: they answer
// from the figures the index recorded at its last commit (CommittedHook), so a long batch
// or commit never holds them. Derived classes call Close() in their destructors, so that
// the final commit still reaches their hooks.
#ifndef ARCHIVEINDEX_INDEXES_DATABASE_INDEX_H
#define ARCHIVEINDEX_INDEXES_DATABASE_INDEX_H

#include <atomic>
#include <cstdint>

#include "archiveindex/indexes/index_base.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/sql/sql_database.h"

class CHTTPRequest;
class CThread;

// A transaction is committed once it is this old or holds more changes than the limit.
inline constexpr int64_t kCommitAgeSeconds = 300;
inline constexpr int32_t kDefaultChangeLimit = 1000;

class CDatabaseIndex : public CIndexBase {
 public:
  CDatabaseIndex();
  ~CDatabaseIndex() override;

  int32_t Open(const char* name, const char* dir, int64_t maxSize) override;
  // Adds the documents of a file; bytes and count receive what was added.
  virtual int32_t AddFile(const char* path, int64_t* bytes, int32_t* count) = 0;
  // Called by the thread that adds, before the AddFile of the file before this one.
  virtual void ReadAhead(const char* path) { (void)path; }
  // Removes one record by its id; the e-mail index removes nothing and answers -3.
  virtual int32_t RemoveRecord(int64_t recordId) = 0;
  // The number of stored documents, reported after a commit.
  virtual int64_t GetEmailCount() = 0;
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
  // One step of converting data of an earlier storage format: 1 while data remains, else 0.
  virtual int32_t ConvertLegacyStep(CThread* thread) {
    (void)thread;
    return 0;
  }
  virtual void GetLegacyProgress(uint64_t& next, uint64_t& total) { next = total = 0; }
  bool Commit();
  bool NeedsCommit() override;
  void CountChange();

  // The database, for readers that hold the index lock.
  CSQLDatabase& GetDatabase() { return database; }
  int32_t GetTransactionCount() const { return transactionCount; }
  // The debug copy of each file as it is added (the index port's
  // "debugcurrentindexfile"); set from the main thread, read by the indexer thread.
  void SetDebugCopy(bool on) { debugCopy = on; }
  bool GetDebugCopy() const { return debugCopy; }

 protected:
  // The flush step of a commit, run without the lock, and the commit step, under it;
  // the commit step answers false when what the rows point at could not be written.
  virtual void FlushHook() {}
  virtual bool CommitHook() { return true; }
  // After each commit (opening included), under the lock: the index records the figures
  // its reports give until the next one.
  virtual void CommittedHook() {}
  // Closes the stores and the database before a delete or a move; the base closes the
  // database.
  void CloseStores() override;
  std::vector<const char*> GetStoreFolders() const override;
  // Commits and closes; safe to call more than once.
  void Close();
  // Opened by the derived index below GetFolder() + "indexdb/".
  CSQLDatabase database;
  int32_t changeLimit = kDefaultChangeLimit;

 private:
  // Commits the open transaction, if any; false when it did not reach the disk.
  bool EndTransaction();
  // Rolls back the open transaction, if any.
  void DiscardTransaction();

  std::atomic<bool> debugCopy{false};
  int32_t transactionCount = -1;  // changes in the open transaction; -1: none open
  // The engine ended the transaction by itself since the last commit.
  bool transactionLost = false;
  TimeValue transactionStart = 0;
};

#endif  // ARCHIVEINDEX_INDEXES_DATABASE_INDEX_H
