// CEmailStoreIndex: the one SQLite database ("data/emailstore.db") that holds a row per
// e-mail of every indexed e-mail store, so that listing, counting, ageing and purging
// never open e-mail files. Addresses are kept once, with a reference count that the
// schema's delete triggers keep equal to the rows pointing at them.
//
// Interface:
//   GetEmailStoreIndex()                       the process's index (opened on first use);
//   SetPath(path)                              another database file (tests, tools);
//   Open(wait) / IsOpen / Flush(wait)          Flush commits and closes; the next operation
//                                              reopens;
//   GetIndexedSince()                          the file's modification time before the last
//                                              opening (its last commit), 0 for a new file;
//   RegisterStore(key, uid)                    the tabStore row of a key name;
//   InsertEmail(storeUid, email)               header, address and recipient rows;
//   HasRow(storeUid, id)                       whether the store has a row for the id;
//   SetStateByUID / SetStateList / SetStoreState  state changes (stamp lnDateChanged);
//   MoveRowToStore, DeleteRowByUID, DeleteRowsByIds, DeleteStoreRows, CleanupAddresses;
//   SelectPurgeBatch (up to n uids and ids), ListStoreRows   what the reaper reads;
//   BeginTransaction / CommitTransaction / CommitIfDue  the write batches;
//   the read side, served by the index's CEmailStoreSearch under the index lock:
//   QueryStore, QueryByUIDs, Search, SelectPurgeBatch (cursor), CountByState,
//   LookupStoreOfId, FindByShortcode, FindIdForRecipients, FilterIdsByRecipients,
//   MarkMatchingDeleted, ExportRows (see email_store_search.h);
//   GetLock, GetDatabase, GetSchema            for tests and tools.
// Results: 0 success, -8 the database is not open or a statement failed, -4 an e-mail
// without id or a store without uid. The state changes do not open a flushed database
// (they answer -8); every other operation opens it first.
//
// Header text (the subject, the From display name) is kept in UTF-8 as the one header
// decoder reads it (header_words.h); rows of earlier versions hold the encoded words' own
// bytes and the name as written, so readers show both columns through that decoder,
// which reads either.
//
// Durability: writes are grouped into one EXCLUSIVE transaction that is committed after
// batchMaxOps operations, at the first write batchMaxSeconds after it began, and by
// CommitIfDue, which the stores' reaper threads call on their idle tick, so an idle
// process loses at most the last seconds of rows to a crash. Those rows are rebuilt from
// the store folders by the stores' first pass. Nothing here runs from a signal handler.
//
// Security: every value (ids, addresses, subjects, properties) is bound, never written
// into the SQL text.
//
// Concurrency: one lock serialises every operation (re-entrant). Stores take their own
// lock before this one; the index never calls into a store.
#ifndef SHARED_STORES_EMAIL_STORE_INDEX_H
#define SHARED_STORES_EMAIL_STORE_INDEX_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/stores/email_store_index_schema.h"
#include "shared/stores/email_store_search.h"

class CEmail;

inline constexpr char kEmailStoreIndexPath[] = "data/emailstore.db";
inline constexpr char kEmailStoreIndexLogName[] = "emailstore";
inline constexpr char kEmailStoreIndexLogFile[] = "./logs/emailstore.log";
inline constexpr int32_t kEmailStoreIndexCachePages = 128000;
// The write batch: committed after this many operations or this many seconds.
inline constexpr int32_t kEmailStoreBatchOps = 661;
inline constexpr int32_t kEmailStoreBatchSeconds = 2;
// Unreferenced addresses are removed after more header deletions than this.
inline constexpr int32_t kEmailStoreAddressCleanup = 1200;

inline constexpr int32_t kIndexOk = 0;
inline constexpr int32_t kIndexBadArguments = -4;
inline constexpr int32_t kIndexFailed = -8;
// The read side answers with the same code for a database that is not open.
static_assert(kSearchNotOpen == kIndexFailed);

// The search code reaches the connection through CEmailStoreIndexAccess: its statements run
// under this index's lock and on its connection, inside the open write batch.
class CEmailStoreIndex : public CEmailStoreIndexAccess {
 public:
  CEmailStoreIndex();
  // Flushes an open database.
  ~CEmailStoreIndex() override;
  CEmailStoreIndex(const CEmailStoreIndex&) = delete;
  CEmailStoreIndex& operator=(const CEmailStoreIndex&) = delete;

  // Flushes, then uses the file at path from the next opening on.
  void SetPath(const char* path);
  const char* GetPath() const { return path.GetTextOrEmpty(); }

  // 1 when open (opening or creating it now), else 0. wait = 0: the caller holds the lock.
  int32_t Open(int32_t wait);
  bool IsOpen() const { return open; }
  TimeValue GetIndexedSince() const { return indexedSince; }
  // Commits the open transaction and closes the database.
  int32_t Flush(int32_t wait);

  int32_t RegisterStore(const char* keyName, int64_t& uid);
  int32_t InsertEmail(int64_t storeUid, CEmail* email);
  bool HasRow(int64_t storeUid, const char* id);

  int32_t SetStateByUID(const char* id, int32_t state);
  int32_t SetStateList(const CSZList* ids, int32_t state);
  // Rows of the store [in fromState (-1 any)] [changed before olderThan] [the count
  // oldest first] -> toState. -8 unless all is set, count > 0 or olderThan > 0.
  int32_t SetStoreState(int64_t storeUid, bool all, int32_t count, TimeValue olderThan,
                        int32_t fromState, int32_t toState);
  int32_t MoveRowToStore(const char* id, int64_t targetUid);

  int32_t DeleteRowByUID(const char* id);
  int32_t DeleteRowsByIds(const CInt64FixedArray& uids);
  int32_t DeleteStoreRows(int64_t storeUid);
  // The rows of the id in that store only.
  int32_t DeleteStoreRowsOfId(int64_t storeUid, const char* id);
  // The row when it still belongs to the store (a row moved away meanwhile stays).
  int32_t DeleteRowIfInStore(int64_t rowUid, int64_t storeUid);
  void CleanupAddresses();

  // Up to n rows to purge of the store: their uids and ids.
  int32_t SelectPurgeBatch(int64_t storeUid, int32_t n, CInt64FixedArray& uids, CSZList& ids);
  // Every row of the store: uids and ids.
  int32_t ListStoreRows(int64_t storeUid, CInt64FixedArray& uids, CSZList& ids);

  // --- The read side (CEmailStoreSearch; results and arguments as there) -----------------
  int32_t QueryStore(int64_t storeUid, std::unique_ptr<CEmailStoreIndexResult>& cursor,
                     const char* id, const char* shortCode) {
    return search.QueryStore(storeUid, cursor, id, shortCode);
  }
  int32_t QueryByUIDs(int64_t storeUid, const CXSZList& ids,
                      std::unique_ptr<CEmailStoreIndexResult>& cursor) {
    return search.QueryByUIDs(storeUid, ids, cursor);
  }
  int32_t Search(int64_t storeUid, int32_t stateSelector,
                 std::unique_ptr<CEmailStoreIndexResult>& cursor, const CXSZList* addresses,
                 int32_t rowCount, int32_t firstRow, const char* searchText, int32_t textFlags,
                 const char* orderSpec) {
    return search.Search(storeUid, stateSelector, cursor, addresses, rowCount, firstRow,
                         searchText, textFlags, orderSpec);
  }
  int32_t SelectPurgeBatch(int64_t storeUid, int32_t stateSelector,
                           std::unique_ptr<CEmailStoreIndexResult>& cursor) {
    return search.SelectPurgeBatch(storeUid, stateSelector, cursor);
  }
  int32_t CountByState(int64_t storeUid, int32_t stateSelector, const CXSZList* addresses,
                       int64_t& count) {
    return search.CountByState(storeUid, stateSelector, addresses, count);
  }
  int32_t LookupStoreOfId(const char* id, CXStr& keyName) {
    return search.LookupStoreOfId(id, keyName);
  }
  int32_t FindByShortcode(const char* code, CXStr& id) { return search.FindByShortcode(code, id); }
  int32_t FindIdForRecipients(int64_t indexUid, CXStr& id, const CXSZList* addresses,
                              CXStr& address) {
    return search.FindIdForRecipients(indexUid, id, addresses, address);
  }
  int32_t FilterIdsByRecipients(CXSZList& ids, const CXSZList* addresses) {
    return search.FilterIdsByRecipients(ids, addresses);
  }
  int32_t MarkMatchingDeleted(int64_t storeUid, const char* searchText, int32_t textFlags,
                              int64_t beforeTime, const CXSZList* addresses,
                              int64_t targetStoreUid) {
    return search.MarkMatchingDeleted(storeUid, searchText, textFlags, beforeTime, addresses,
                                      targetStoreUid);
  }
  int32_t ExportRows(int64_t storeUid, int32_t mode, int32_t flags, CStr& out, int64_t& rowCounter,
                     const CXSZList* addresses, int32_t firstRow, int32_t rowCount,
                     const char* searchText, int32_t textFlags, const char* orderSpec) {
    return search.ExportRows(storeUid, mode, flags, out, rowCounter, addresses, firstRow,
                             rowCount, searchText, textFlags, orderSpec);
  }

  // The write batch (also what the search uses; the lock is re-entrant).
  int32_t BeginTransaction() override;
  int32_t CommitTransaction() override;
  // Commits the open transaction when it began batchMaxSeconds or more ago.
  int32_t CommitIfDue();
  // SQLite's memory in use plus this object.
  int64_t ReportMemory() const;

  CCriticalSection& GetLock() { return lock; }
  CCriticalSection& GetIndexLock() override { return lock; }
  // With the lock held: the connection, opened when needed; null when it cannot be.
  CSQLDatabase* OpenForSearch() override;
  CSQLDatabase& GetDatabase() { return database; }
  CEmailStoreIndexSchema& GetSchema() { return schema; }

  // The batch limits (fixed by the design; settable for tests).
  int32_t batchMaxOps = kEmailStoreBatchOps;
  int32_t batchMaxSeconds = kEmailStoreBatchSeconds;

 private:
  int32_t OpenLocked();
  int32_t FlushLocked();
  // After a write: commits when the batch has reached its size.
  void EndWrite();
  int32_t GetAddressUID(const char* text, int64_t& uid);
  // Runs a statement with the bound values; -8 on failure.
  // Deletes the header rows matching the condition (values ?1 = number, ?2 = text) and
  // their recipient rows; -8 on failure.
  int32_t DeleteRowsWhere(const char* headerCondition, int64_t number, const char* text);

  CCriticalSection lock;
  CSQLDatabase database;
  CEmailStoreIndexSchema schema;
  CXStr path{kEmailStoreIndexPath};
  bool open = false;
  TimeValue indexedSince = 0;
  TimeValue batchBegun = 0;
  int32_t deletedSinceCleanup = 0;
  CEmailStoreSearch search{*this};
};

CEmailStoreIndex& GetEmailStoreIndex();

#endif  // SHARED_STORES_EMAIL_STORE_INDEX_H
