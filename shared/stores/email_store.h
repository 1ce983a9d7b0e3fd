// CEmailStore: a named folder of e-mail record files through which the mail server moves
// every message (the pipeline's Recv, In, Process, Queue, Out, Retry, Sent, Error and
// Retrain stores, and the stores single components keep). The folder side is a
// CFolderObjectQueue: one file per e-mail, named display name + "_" + id + ".qzml". An
// indexed store also keeps one row per e-mail in the shared CEmailStoreIndex and runs an
// "EmailStore" thread that builds missing rows, ages e-mails and purges them.
//
// Interface:
//   set-up      CEmailStore(keyName, indexed[, index]); SetNameAndFolder, SetIndexed,
//               RegisterInIndex, Configure (storemax, storereap, storereapage,
//               storepurgeage), Open;
//   e-mails     AddEmail, MoveTo, MoveList, Delete, RemoveByName, RemoveMatching, Empty,
//               RequeueTo,
//               FindEmail, ReadEmailText, GetFirstEmail / GetNextEmail,
//               GetFirstOlderThan / GetNextOlderThan;
//   row states  MarkDeleted, MarkDeletedList, MarkDeletedByName, UndeleteList,
//               UndeleteByName, MarkPurgeList, MarkPurgeByName, PurgeAllDeleted;
//   upkeep      EnforceStoreMax, PurgeDue, IndexAdd, LogTotals, VacuumIndex;
//   lookups     LookupStoreOfId (static; the "@#" prefix of listing uids is cut off);
//   index       QueryIndex, CountByState, QueryByUids, SearchIndex, GetStatusXml,
//               MarkMatchingDeleted, FindEmailByShortcode, FindEmailForRecipients,
//               FilterIdsByRecipients: this store's rows through the index's read side
//               (email_store_queries.cpp).
// Results: the folder queue's codes (0, -2 bad arguments, -3 file failed, -4 reload
// failed, -6 no folder, -11 full); -9 not found and -10 too large (ReadEmailText); -1
// failure (RequeueTo, LookupStoreOfId, GetStatusXml, FilterIdsByRecipients); -12 the
// store is not indexed or its index query failed.
//
// Durability: an e-mail is in the store once its file is (written under a temporary name,
// fsynced, renamed). Its row follows in the index's write batch, committed within
// seconds. After a crash the first pass of every indexed store makes the rows agree with
// the files again: a file without a row in its store gets one, a row whose file is in none
// of the folders of its store key goes. So every file has exactly one row and every row a
// file, whenever the process was killed.
//
// Security: ids from admin and web callers reach file names only through the folder
// queue's sanitiser, so "../" or "/" in an id never names a file outside the folder.
//
// Concurrency: the store lock (the thread object's lock) covers each compound operation:
// a file change and its row change happen under it, and MoveTo holds both stores' locks
// (taken in address order), so the reaper's check of a file and its row never sees a move
// or an add half done. Store locks are taken before the index lock; the index never
// calls back.
#ifndef SHARED_STORES_EMAIL_STORE_H
#define SHARED_STORES_EMAIL_STORE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/objects/folder_object_queue.h"

class CConfig;
class CEmail;
class CEmailStoreIndex;
class CEmailStoreIndexResult;
class CLogFile;
class CSZList;
class CXMLNode;
class CXSZList;

inline constexpr char kEmailStoreThreadName[] = "EmailStore";
inline constexpr int32_t kEmailStoreDefaultMax = 100000;
inline constexpr int32_t kEmailStoreQueueLimit = 200000;
// The reaper's tick: the index's timed commit runs on it.
inline constexpr int32_t kEmailStoreTickMs = 1000;
// Idle purge passes: again after this long when the last one found rows, else after the
// long wait.
inline constexpr int32_t kEmailStorePurgeAgainSeconds = 60;
inline constexpr int32_t kEmailStorePurgeIdleSeconds = 330;
inline constexpr int32_t kEmailStoreIdlePurgeCount = 500;
inline constexpr int32_t kEmailStoreAddPurgeCount = 4;

// Store states.
inline constexpr int32_t kEmailStoreFailed = -1;
inline constexpr int32_t kEmailStoreIdle = 0;
inline constexpr int32_t kEmailStorePassing = 1;
inline constexpr int32_t kEmailStoreConfigured = 2;

inline constexpr int32_t kEmailStoreNotFound = -9;
inline constexpr int32_t kEmailStoreTooLarge = -10;
inline constexpr int32_t kEmailStoreNotIndexed = -12;
// GetStatusXml flags: the listing is of this store only (else of every store).
inline constexpr int32_t kStatusThisStore = 0x10;

class CEmailStore : public CThread {
 public:
  // index: the index to use (tests); null is the process's GetEmailStoreIndex().
  CEmailStore(const char* keyName, int32_t indexed, CEmailStoreIndex* index = nullptr);
  ~CEmailStore() override;

  // --- Set-up -------------------------------------------------------------------------
  // The last argument is not used (callers pass -1).
  int32_t SetNameAndFolder(const char* displayName, const char* folder, int32_t indexed,
                           int32_t unused);
  int32_t SetIndexed(int32_t flag);
  void RegisterInIndex();
  // Reads <section>:<prefix>storemax, storereap, storereapage, storepurgeage. Answers 1.
  int32_t Configure(CConfig& config, CXMLNode* schema, const char* section, const char* prefix);
  int32_t Open();

  // --- The thread -----------------------------------------------------------------------
  int32_t RunOnce() override;

  // --- Row states (each answers 0) -----------------------------------------------------
  int32_t MarkDeleted(CEmail* email);
  int32_t MarkDeletedList(const CSZList* ids);
  int32_t MarkDeletedByName(const char* id);
  int32_t UndeleteList(const CSZList* ids);
  int32_t UndeleteByName(const char* id);
  int32_t MarkPurgeList(const CSZList* ids);
  int32_t MarkPurgeByName(const char* id);
  int32_t PurgeAllDeleted();

  // --- E-mails --------------------------------------------------------------------------
  int32_t AddEmail(CEmail* email);
  int32_t MoveTo(CEmail* email, CEmailStore* target, int32_t reindex);
  // Without a target the rows are marked deleted; else each e-mail moves (reindex 0).
  void MoveList(const CSZList* ids, CEmailStore* target);
  // Indexed: the row is marked to purge (the file goes with the next purge); else the
  // file goes now.
  int32_t Delete(CEmail* email);
  int32_t RemoveByName(const char* id);
  // RemoveByName for every file named display name + "_" + pattern + ".qzml" ("*" and
  // "?" match in the pattern); answers how many went.
  int32_t RemoveMatching(const char* pattern);
  // Every row of the store, and the files last written before olderThan (-1: all).
  int32_t Empty(TimeValue olderThan);
  // Every file into the target's folder; the index is not touched. 0 or -1.
  int32_t RequeueTo(CEmailStore* target);
  // The e-mail of the id (the caller owns it); a row of this store whose file is gone is
  // dropped.
  std::unique_ptr<CEmail> FindEmail(const char* id);
  // out = the e-mail's store record: 0, -9 not found, -10 when limit is not -1 and the
  // record has 2 x limit bytes or more.
  int32_t ReadEmailText(const char* id, CStr& out, int32_t limit);
  std::unique_ptr<CEmail> GetFirstEmail();
  std::unique_ptr<CEmail> GetNextEmail();
  // As above, skipping e-mails whose time is at or after t.
  std::unique_ptr<CEmail> GetFirstOlderThan(TimeValue t);
  std::unique_ptr<CEmail> GetNextOlderThan(TimeValue t);

  // --- Upkeep ---------------------------------------------------------------------------
  void IndexAdd(CEmail* email);
  void EnforceStoreMax();
  // Ages the rows, then deletes up to n rows to purge and their files; 1 when any was
  // found.
  int32_t PurgeDue(TimeValue now, int32_t n);
  // "Store Total: ..." with kind 3, level 5, when the log takes such lines.
  void LogTotals(CLogFile& log);
  void VacuumIndex();
  // key = the key name of the store whose row holds the id (text may carry a prefix
  // ending in "@#"), id = the id; 0 or -1.
  static int32_t LookupStoreOfId(const char* text, CStr& key, CStr& id,
                                 CEmailStoreIndex* index = nullptr);

  // --- This store's index rows (email_store_queries.cpp) ---------------------------------
  // The index's queries with this store's uid (see email_store_search.h for the
  // arguments); -12 when the store is not indexed or the index fails. A cursor holds the
  // index lock until it is destroyed.
  int32_t QueryIndex(std::unique_ptr<CEmailStoreIndexResult>& cursor, const char* id,
                     const char* shortCode);
  // Rows in the state selector's states (-1 all) [with a recipient in the address list].
  int32_t CountByState(int32_t stateSelector, const CXSZList* addresses, int64_t& count);
  // -2 when the store is not indexed or there is no list.
  int32_t QueryByUids(const CXSZList* ids, std::unique_ptr<CEmailStoreIndexResult>& cursor);
  int32_t SearchIndex(int32_t stateSelector, std::unique_ptr<CEmailStoreIndexResult>& cursor,
                      const CXSZList* addresses, int32_t rowCount, int32_t firstRow,
                      const char* searchText, int32_t textFlags, const char* orderSpec);
  // Appends <store total="<matching rows>" ready="true|false">, the XML rows of the window
  // and </store>: of this store with kStatusThisStore in the flags, else of every store;
  // the low four bits of the flags are the state selector, 0x200 as in the listing. The
  // open write batch is committed first. 0, -1 (nothing appended) or -12.
  int32_t GetStatusXml(int32_t flags, CStr& out, const CXSZList* addresses, int32_t firstRow,
                       int32_t rowCount, const char* searchText, int32_t textFlags,
                       const char* orderSpec);
  // The active rows matching the filter become deleted (with a target, they move to the
  // target's rows): 0 or -12. Without any filter or target it is Empty(olderThan) and
  // answers its count.
  int32_t MarkMatchingDeleted(const char* searchText, int32_t textFlags, TimeValue olderThan,
                              const CXSZList* addresses, CEmailStore* target);
  // The e-mail of the first row with the short code, from this store's folder.
  std::unique_ptr<CEmail> FindEmailByShortcode(const char* code);
  // The e-mail of the row with the index uid when one of its recipients matches the list;
  // address = the first recipient that matched.
  std::unique_ptr<CEmail> FindEmailForRecipients(int64_t indexUid, const CXSZList* addresses,
                                                 CXStr& address);
  // The index uids in the list become the ids of the rows whose recipients match: 0 when
  // any matched, else -1.
  int32_t FilterIdsByRecipients(CXSZList& ids, const CXSZList* addresses);

  // --- State ----------------------------------------------------------------------------
  int32_t GetState() const { return state.load(); }
  int64_t GetStoreUid() const { return storeUid; }
  int32_t IsIndexed() const { return indexed; }
  const char* GetKeyName() const { return keyName.GetTextOrEmpty(); }
  int32_t GetStoreMax() const { return storeMax; }
  int64_t GetReapAge() const { return reapAge; }
  int64_t GetPurgeAge() const { return purgeAge; }
  TimeValue GetIndexedSince() const { return indexedSince; }
  CFolderObjectQueue& GetQueue() { return queue; }
  CEmailStoreIndex& GetIndex() { return *index; }

 private:
  // The first pass after opening: rows for the files that lack one, ages by file time,
  // then the rows whose files are gone.
  void FullPass();
  void DropRowsWithoutFiles();
  // Whether a file of the id lies in this folder.
  bool HasFileFor(const char* id);
  // Whether a file of the id lies in any open store of this store's key.
  bool AnyStoreOfKeyHasFile(const char* id);
  // Whether the store is indexed and has its tabStore row (registering it when it has
  // none yet): a query with no store uid would read every store's rows.
  bool HasIndexRow();
  // The loaded e-mail of an iteration step, skipping other kinds of object.
  std::unique_ptr<CEmail> NextEmail(bool first, TimeValue olderThan);

  CEmailStoreIndex* index;
  CXStr keyName;
  CFolderObjectQueue queue;
  // Read by the reaper and by other stores' moves while the owner may set them.
  std::atomic<int32_t> indexed{0};
  std::atomic<int32_t> state{kEmailStoreConfigured};
  std::atomic<int64_t> storeUid{-1};
  int32_t storeMax = kEmailStoreDefaultMax;
  int64_t reapAge = -1;
  int64_t purgeAge = -1;
  TimeValue indexedSince = 0;
  // When the idle reaper purges next (seconds since 1970).
  TimeValue nextPurge = 0;
};

#endif  // SHARED_STORES_EMAIL_STORE_H
