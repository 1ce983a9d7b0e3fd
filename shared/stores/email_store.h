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
//               UndeleteByName, MarkPurgeList, MarkPurgeByName, PurgeAllDeleted,
//               MarkAllDeleted; HasChangedSince (for listings a client may hold);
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
// Handing e-mails on (email_store_kept.cpp): the pipeline's stores can keep the e-mails
// handed to them loaded (SetKeepsHandedEmails), so that the next reader takes the object
// with its envelope and parsed header instead of reading the file again. AcceptRecord
// completes a record that a producer wrote (the SMTP server's) into this store;
// HandOver moves an e-mail and gives the object to the target; TakeKept gives a kept
// e-mail by id to a reader that holds several at once. A write that must reach
// the disk first runs on the writer pool (SetWriterPool); until its commit is done the
// e-mail is an arrival, which no reader is given and whose file walks pass over. Kept
// e-mails are served first by GetFirstEmail / GetNextEmail, after the files of the
// folder that no list holds (left by a restart, added by other paths, or passed over
// for want of room), which a walk of the folder finds; a store whose folder holds none
// reads no folder at all. An e-mail served and then dropped (neither moved nor deleted
// through this store) is found again by the next walk. At most kKeptEmailsMax objects
// are kept (and as many arrivals); beyond that they are dropped and walks find their
// files. A kept e-mail holds its file open.
//
// Stranded e-mails (email_store_stranded.cpp): an e-mail whose move out of a store
// failed (a full disk) stays there as a file nobody holds, which the start-up's requeue
// would give back to the pipeline (Process to In, Out to Queue). A store given a
// recovery store (SetRecoveryStore) notes such e-mails (NoteStranded; a hand-over whose
// commit failed is noted by the store itself) and RequeueStranded moves each of them
// into the recovery store while the program runs, the file as it is, as the start-up
// would; one whose file has gone meanwhile is forgotten, one that cannot move yet is
// tried again at the next call.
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
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/objects/folder_object_queue.h"
#include "shared/storage/objects/store_writer_pool.h"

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
// E-mails a store keeps loaded for its next reader, and arrivals it holds objects of.
inline constexpr size_t kKeptEmailsMax = 64;
// A store whose walks found every file held looks at its folder again after this long,
// for files that others put there.
inline constexpr int32_t kKeptRewalkSeconds = 2;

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
  // Every row of the store becomes deleted: 0.
  int32_t MarkAllDeleted();
  // Whether the store's folder or the states of its rows changed after the time (or in
  // its second). Row states are stamped by the calls above, the first pass and Empty;
  // ageing by the reaper is not, as a client's listing shows the ages itself.
  bool HasChangedSince(TimeValue since);

  // --- E-mails --------------------------------------------------------------------------
  int32_t AddEmail(CEmail* email);
  // AddEmail with the write's commit on the store's writer pool (see
  // CFolderObjectQueue::Add): *pending says when the file is in place. Not for indexed
  // stores, whose row must follow the file at once (they add as AddEmail does).
  int32_t AddEmail(CEmail* email, std::shared_ptr<CStoreCommitTicket>* pending);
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

  // --- Handing e-mails on (email_store_kept.cpp) -----------------------------------------
  // The pool that completes this store's durable writes; null: they run on the caller's
  // thread.
  void SetWriterPool(CStoreWriterPool* pool);
  void SetKeepsHandedEmails(bool keep);
  // Completes the record that email's producer wrote (CEmail::SealRecord) as this store's
  // file of the e-mail's id: data sync, rename into the folder, folder sync, on the pool
  // when there is one. The store holds the e-mail; the ticket says when (and whether) the
  // record is on the disk. An indexed store completes it at once and indexes it.
  std::shared_ptr<CStoreCommitTicket> AcceptRecord(std::unique_ptr<CEmail> email);
  // MoveTo; on success (0) the target holds the e-mail and email is null (a target that
  // keeps no e-mails drops it); on failure the caller keeps it.
  int32_t HandOver(std::unique_ptr<CEmail>& email, CEmailStore* target, int32_t reindex);
  // Whether GetNextEmail has an e-mail handed to the store to serve.
  bool HasArrivals();
  // An e-mail GetNextEmail served that its reader cannot take yet (and did not move or
  // delete): kept to be served again after the e-mails kept now, so that it does not
  // stand before them at every walk. A store that keeps no e-mails (or has no room) lets
  // it go, and a later walk finds its file.
  void ServeLater(std::unique_ptr<CEmail> email);

  // --- Stranded e-mails (email_store_stranded.cpp) -----------------------------------------
  // The store that an e-mail which could not leave this one goes back to (not owned; null,
  // the default: none, and nothing is noted).
  void SetRecoveryStore(CEmailStore* store);
  // The e-mail's move out of this store failed and its caller lets go of it: its file is
  // to go back to the recovery store.
  void NoteStranded(const char* id);
  // Moves the file of every noted e-mail that nobody holds into the recovery store; the
  // ids of those moved are appended to `moved`. Answers how many stay noted (their move
  // failed again, or they are held).
  int32_t RequeueStranded(std::vector<std::string>& moved);
  // The kept e-mail of the id, taken without reading its file, for a reader that holds
  // several e-mails at once (GetNextEmail serves one at a time): the caller answers for
  // it and moves or removes it; one it lets go stays in the folder, where a walk finds it
  // again within kKeptRewalkSeconds. Null when the store keeps none of the id; arriving
  // then says whether the id is an arrival whose commit is not done (nobody may read its
  // file yet).
  std::unique_ptr<CEmail> TakeKept(const char* id, bool& arriving);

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
  // MoveTo without telling the target that a file came which no list holds; pending as
  // for CFolderObjectQueue::MoveTo.
  int32_t MoveEmail(CEmail* email, CEmailStore* target, int32_t reindex,
                    std::shared_ptr<CStoreCommitTicket>* pending);

  // Kept e-mails (email_store_kept.cpp); the store lock is held by their callers.
  struct Arrival {
    std::shared_ptr<CStoreCommitTicket> ticket;
    std::unique_ptr<CEmail> email;  // null when there was no room to keep it
    std::string id;
    int64_t size = 0;
    bool countOnArrival = false;    // a record new to the folder, not a move's rewrite
    bool departing = false;         // the e-mail leaves this store (HandOver's source)
  };
  std::unique_ptr<CEmail> NextKept(bool first);
  void Adopt(std::unique_ptr<CEmail> email, std::shared_ptr<CStoreCommitTicket> pending,
             bool countOnArrival);
  void Keep(std::unique_ptr<CEmail> email);
  void CollectArrivals();
  // The folder may hold a file that neither list holds: the next read walks it.
  void NoteUnheldFile() { ++unheldChanges; }
  // The kept object of the id, or kept.end().
  std::deque<std::unique_ptr<CEmail>>::iterator FindKept(const char* id);
  // Drops the kept object of the id (its file changes hands); true when there was one.
  bool ForgetKept(const char* id);
  void ForgetAllKept();
  // The e-mail served last was moved or deleted through this store.
  void NoteGone(const char* id);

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
  // The last change of row states through this store; the folder's own time covers its
  // files. Starts at the construction, so listings from before a restart are stale.
  std::atomic<int64_t> rowsChangedAt{0};
  void NoteRowsChanged();

  // Handing on. Invariant: heldIds holds the ids of every arrival and kept e-mail, and a
  // walk of the folder serves no file of a held id. The folder holds files no list holds
  // while unheldChanges differs from cleanAt (the count when a walk last found none).
  CStoreWriterPool* writerPool = nullptr;  // not owned
  bool keepsHanded = false;
  std::deque<Arrival> arrivals;
  std::deque<std::unique_ptr<CEmail>> kept;
  std::unordered_set<std::string> heldIds;
  std::string servedId;  // served last, until moved or deleted through this store
  // Stranded e-mails: their ids, under the store lock.
  CEmailStore* recoveryStore = nullptr;  // not owned
  std::unordered_set<std::string> strandedIds;
  uint64_t unheldChanges = 1;
  uint64_t cleanAt = 0;
  uint64_t walkStart = 0;
  bool walking = false;
  TimeValue lastWalkEnd = 0;
};

#endif  // SHARED_STORES_EMAIL_STORE_H
