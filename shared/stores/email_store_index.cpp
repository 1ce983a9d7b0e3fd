// CEmailStoreIndex: opening, batching and every write of the e-mail store index (see
// email_store_index.h).
#include "shared/stores/email_store_index.h"

#include <cctype>
#include <cstring>
#include <string>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/headers/header_words.h"
#include "shared/email/message/email.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/stores/make_unique_id.h"

namespace {

// The most values bound into one "IN (...)" list.
constexpr int32_t kIdsPerStatement = 400;

// The placeholder numbers follow the column order and InsertEmail binds by these numbers, so a
// column added in the middle shifts its binds too. For example, lnDateEmail is the seventh column
// and takes the value bound at 7.
constexpr char kInsertHeader[] =
    "INSERT INTO tabEmailHeaders (uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,"
    "lnDateEmail,szUID,szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,"
    "szReason,szData,szError,szRemoteUID,szMatch,szVirus) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,"
    "?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22)";

// One statement with bound values. Failures stick: a later bind or run answers failure.
class Query {
 public:
  // Prepares at once, so a bad statement already leaves ok false here. The connection is held by
  // reference and has to outlive the query.
  Query(CSQLDatabase& connection, const char* sql) : database(connection) {
    statement.SetText(sql);
    ok = statement.Prepare(&database, false) == kSQLOk && statement.IsPrepared();
  }
  // A null text is bound as an empty string, not as NULL, so a missing e-mail property ends up as
  // "" in its column.
  Query& Text(int32_t index, const char* text) {
    if (ok) ok = statement.BindText(index, text != nullptr ? text : "") == kSQLOk;
    return *this;
  }
  // 0 binds NULL when nullIfZero is set.
  Query& Number(int32_t index, int64_t value, bool nullIfZero = false) {
    if (!ok) return *this;
    ok = (nullIfZero && value == 0 ? statement.BindText(index, nullptr)
                                   : statement.BindInt64(index, value)) == kSQLOk;
    return *this;
  }
  // kSQLRow with a row, kSQLDone without; anything else is a failure.
  int32_t Run() {
    // A failed prepare or bind is reported here without executing, which is why callers can chain
    // their binds and check only this result.
    if (!ok) return kSQLError;
    code = statement.Execute(&database, false);
    return code;
  }
  bool HasRow() const { return code == kSQLRow; }
  // Leaves code as it was, so HasRow keeps answering for the first row that Run fetched, not for
  // the row stepped to here.
  bool Next() { return statement.Step(true) == kSQLRow; }
  int64_t Int64(int32_t column) { return statement.ColumnInt64(column); }
  const char* TextAt(int32_t column) { return statement.GetColumnText(column); }

 private:
  CSQLDatabase& database;
  CSQLStatement statement;
  bool ok = false;
  int32_t code = kSQLError;
};

// Runs a query of (uid, szUID) rows and appends them to the two lists.
int32_t CollectRows(Query& select, CInt64FixedArray& uids, CSZList& ids) {
  if (!IsSQLSuccess(select.Run())) return kIndexFailed;
  // Run has already fetched the first row, so the loop starts from HasRow and steps only
  // afterwards; starting with Next would skip that row. A null id is added as "" to keep both
  // lists the same length, entry for entry.
  for (bool row = select.HasRow(); row; row = select.Next()) {
    uids.SetAtGrow(-1, select.Int64(0));
    const char* id = select.TextAt(1);
    ids.Add(id != nullptr ? id : "");
  }
  return kIndexOk;
}

int32_t Outcome(int32_t code) { return IsSQLSuccess(code) ? kIndexOk : kIndexFailed; }

// "?1,?2,...": count placeholders starting at first.
std::string Placeholders(int32_t first, int32_t count) {
  // Placeholders(3, 2) gives "?3,?4", which leaves ?1 and ?2 free for fixed values ahead of the
  // list.
  std::string out;
  for (int32_t index = 0; index < count; index++) {
    if (index > 0) out += ',';
    out += '?';
    out += std::to_string(first + index);
  }
  return out;
}

// Header text as the rows keep it: decoded to UTF-8 (header_words.h), every run of CR,
// LF and TAB made one blank.
CStr FlatHeaderText(const std::string& decoded) {
  CStr out;
  bool inRun = false;
  for (const char c : decoded) {
    const bool blank = c == '\r' || c == '\n' || c == '\t';
    // Only the first character of a run is written, as a blank: "a\r\n\tb" becomes "a b". An
    // ordinary space does not belong to a run, so "a\r\n b" keeps two blanks.
    if (!blank || !inRun) out.AppendChar(blank ? ' ' : c);
    inRun = blank;
  }
  return out;
}

}  // namespace

CEmailStoreIndex& GetEmailStoreIndex() {
  // Constructed on the first call, which C++ makes thread-safe, and destroyed at normal process
  // exit, where the destructor flushes the last batch.
  static CEmailStoreIndex index;
  return index;
}

CEmailStoreIndex::CEmailStoreIndex() {
  database.batchMaxOps = kEmailStoreBatchOps;
  database.batchMaxSeconds = kEmailStoreBatchSeconds;
}

CEmailStoreIndex::~CEmailStoreIndex() { Flush(1); }

void CEmailStoreIndex::SetPath(const char* newPath) {
  CSingleLock guard(&lock, 1);
  // The pending batch belongs to the old file and must be committed there. Closing also matters
  // because OpenLocked returns at once while open is set, so the new path would otherwise not be
  // used.
  FlushLocked();
  path.SetText(newPath != nullptr && *newPath != 0 ? newPath : kEmailStoreIndexPath);
}

int32_t CEmailStoreIndex::Open(int32_t wait) {
  if (wait == 0) return OpenLocked();
  CSingleLock guard(&lock, 1);
  return OpenLocked();
}

// Takes one of two ways. A file with content is opened and its schema brought up to date; a
// missing or empty file is created with tables and triggers. The open flag is set only after the
// whole way has succeeded, so a failed opening is tried again by the next operation that calls
// this. The caller holds the lock.
int32_t CEmailStoreIndex::OpenLocked() {
  if (open) return 1;
  const char* file = path.GetTextOrEmpty();
  database.logName.SetText(FileExists(kEmailStoreIndexLogFile) ? kEmailStoreIndexLogName : "");
  // In SQLite's PERSIST mode the rollback journal stays on disk between transactions and only its
  // header is overwritten, which saves creating and deleting a file for each batch.
  database.journalMode.SetText("PERSIST");
  // Copied again at each opening because both limits are public members that may have changed
  // since the constructor ran.
  database.batchMaxOps = batchMaxOps;
  database.batchMaxSeconds = batchMaxSeconds;
  // The file's time is that of its last commit: e-mails written since then may have lost
  // their rows with an uncommitted batch, and the stores look at them again.
  const bool exists = FileExists(file);
  // Read before the database is opened, because CreateTables below may write to the file and move
  // its time forward.
  const TimeValue modified = exists ? GetFileModifiedTime(file) : 0;
  indexedSince = modified > 0 ? modified : 0;
  // An empty file holds no schema yet, so it goes the creation way below, which also makes the
  // triggers.
  if (exists && GetFileSize(file) > 0) {
    database.SetOpenFlags(kSQLOpenReadWrite);
    if (!IsSQLSuccess(database.Open(file))) {
      database.Close();
      return 0;
    }
    database.SetCacheSize(kEmailStoreIndexCachePages);
    // Older layouts gain their missing columns and indexes.
    if (!IsSQLSuccess(schema.CreateTables(database))) {
      database.Close();
      return 0;
    }
    open = true;
    return 1;
  }
  std::string folder(file);
  const size_t slash = folder.find_last_of('/');
  // Keeps the trailing slash: "data/emailstore.db" gives "data/". A bare file name has no slash
  // and needs no folder.
  if (slash != std::string::npos) CreateDirectoryPath(folder.substr(0, slash + 1).c_str());
  bool made = IsSQLSuccess(database.OpenOrCreate(file));
  if (made) {
    database.SetCacheSize(kEmailStoreIndexCachePages);
    made = IsSQLSuccess(schema.CreateTables(database)) &&
           IsSQLSuccess(CEmailStoreIndexSchema::CreateTriggers(database));
  }
  if (!made) {
    // A half-made file would be taken for an existing index next time.
    database.Close();
    DeleteFileSafely(file, 0, false);
    return 0;
  }
  open = true;
  return 1;
}

// Takes no lock itself. The pointer is good only while the caller keeps the lock, since a flush
// from another thread closes the connection.
CSQLDatabase* CEmailStoreIndex::OpenForSearch() { return OpenLocked() != 0 ? &database : nullptr; }

int32_t CEmailStoreIndex::Flush(int32_t wait) {
  if (wait == 0) return FlushLocked();
  CSingleLock guard(&lock, 1);
  return FlushLocked();
}

int32_t CEmailStoreIndex::FlushLocked() {
  if (!open) return kIndexOk;
  // The commit result is taken before closing and returned at the end; the database is closed and
  // marked so even when the commit failed. A flush of a closed database counts as success.
  const int32_t code = database.BatchCommit();
  database.Close();
  open = false;
  return Outcome(code);
}

// Joins the batch already open or starts a new one; a negative batch count is treated as no open
// batch. A batch that is full or too old is committed first, so the coming write lands in a new
// one. With the default limit of 661, a count of 660 triggers that commit, as does an age of 2
// seconds.
int32_t CEmailStoreIndex::BeginTransaction() {
  CSingleLock guard(&lock, 1);
  const int32_t count = database.GetBatchCount();
  if (count >= 0 &&
      (count + 1 >= batchMaxOps || ReadSystemClock() - batchBegun >= batchMaxSeconds)) {
    database.BatchCommit();
  }
  // Asked after the possible commit above, so that only a newly started batch gets a new start
  // time. Resetting the time on joining would let a steady flow of writes postpone the age limit
  // again and again.
  const bool fresh = database.GetBatchCount() < 0;
  const int32_t code = database.BatchBegin();
  if (fresh) batchBegun = ReadSystemClock();
  return Outcome(code);
}

int32_t CEmailStoreIndex::CommitTransaction() {
  CSingleLock guard(&lock, 1);
  return Outcome(database.BatchCommit());
}

// Meant for idle periods, when no further write arrives to check the age. A batch begun at 100
// with the limit of 2 is left alone at 101 and committed at 102. It does not open a closed
// database, since that has nothing pending.
int32_t CEmailStoreIndex::CommitIfDue() {
  CSingleLock guard(&lock, 1);
  if (!open || database.GetBatchCount() < 0) return kIndexOk;
  if (ReadSystemClock() - batchBegun < batchMaxSeconds) return kIndexOk;
  return Outcome(database.BatchCommit());
}

void CEmailStoreIndex::EndWrite() {
  // Checks the size only; the age is checked by BeginTransaction and CommitIfDue. The caller holds
  // the lock, and calls this after its last statement so that the rows of one operation are not
  // split between two batches.
  if (database.GetBatchCount() + 1 >= batchMaxOps) database.BatchCommit();
}

// Looks the name up and inserts it only when absent, under one hold of the lock, so two threads
// registering the same name get the same uid. On failure uid is left untouched.
int32_t CEmailStoreIndex::RegisterStore(const char* keyName, int64_t& uid) {
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  Query find(database, "SELECT uid FROM tabStore WHERE szName=?1");
  find.Text(1, keyName);
  if (!IsSQLSuccess(find.Run())) return kIndexFailed;
  if (find.HasRow()) {
    uid = find.Int64(0);
    return kIndexOk;
  }
  Query insert(database, "INSERT INTO tabStore (szName,szStatus) VALUES (?1,'created')");
  insert.Text(1, keyName);
  if (!IsSQLSuccess(insert.Run())) return kIndexFailed;
  uid = database.GetLastInsertRowId();
  return kIndexOk;
}

// Finds or adds the address and counts one reference for the caller, so call it once for each row
// column that will point at it. If sender and From are the same new address, the first call
// inserts it with nRefs 1 and the second raises it to 2. A null or empty text is stored as "_na_",
// so e-mails without an address share that row.
int32_t CEmailStoreIndex::GetAddressUID(const char* text, int64_t& uid) {
  std::string address(text != nullptr && *text != 0 ? text : "_NA_");
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Query find(database, "SELECT uid FROM tabEmailAddress WHERE szAddress=?1");
  find.Text(1, address.c_str());
  if (IsSQLSuccess(find.Run()) && find.HasRow()) {
    uid = find.Int64(0);
    Query raise(database, "UPDATE tabEmailAddress SET nRefs=nRefs+1 WHERE uid=?1");
    raise.Number(1, uid);
    return IsSQLSuccess(raise.Run()) ? kIndexOk : kIndexBadArguments;
  }
  Query insert(database, "INSERT INTO tabEmailAddress (szAddress,nRefs) VALUES (?1,1)");
  insert.Text(1, address.c_str());
  if (!IsSQLSuccess(insert.Run())) {
    uid = 0;
    return kIndexBadArguments;
  }
  uid = database.GetLastInsertRowId();
  return kIndexOk;
}

// Writes the addresses, then the header row, then the recipient links, within one hold of the lock
// and one batch. The returned code is that of the header insert alone; a recipient that cannot be
// stored does not turn it into a failure.
int32_t CEmailStoreIndex::InsertEmail(int64_t storeUid, CEmail* email) {
  if (email == nullptr || storeUid == 0) return kIndexBadArguments;
  const char* id = email->GetId();
  if (id == nullptr || *id == 0) return kIndexBadArguments;
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  BeginTransaction();
  CEmailAddress* senderAddress = email->GetSender();
  int64_t sender = 0;
  int64_t from = 0;
  // The addresses come first because the header row stores their uids. A uid still 0 after a
  // failure is bound as NULL below rather than pointing at a row that does not exist.
  GetAddressUID(senderAddress != nullptr ? senderAddress->GetAddress() : nullptr, sender);
  GetAddressUID(email->GetFromAddressText(), from);
  CStr shortcode;
  MakeUniqueId(email, shortcode);
  const TimeValue now = ReadSystemClock();
  int64_t emailDate = email->GetDate(true);
  // An e-mail without a usable date of its own takes its file time, so lnDateEmail can still be
  // used for ordering.
  if (emailDate <= 0) emailDate = email->GetFileTime();
  const char* action = email->GetProperty("action");
  if (action == nullptr) action = email->GetProperty("spamblocker");
  const CStr subject = FlatHeaderText(email->GetDecodedSubject());
  const CStr fromName = FlatHeaderText(HeaderTextToUtf8(email->GetFromDisplayName(), nullptr));
  Query insert(database, kInsertHeader);
  // Values 3 and 4 take the same clock reading: a new row counts as last changed when it was
  // added, which is the age SetStoreState later compares.
  insert.Number(1, storeUid)
      .Number(2, kEmailRowActive)
      .Number(3, now)
      .Number(4, now)
      .Text(5, shortcode.GetTextOrEmpty())
      .Number(6, email->GetSize())
      .Number(7, emailDate)
      .Text(8, id)
      .Text(9, email->GetProperty("ipcode"))
      .Text(10, email->GetClientIp())
      .Text(11, subject.GetTextOrEmpty())
      .Text(12, email->GetProperty("subjnorm"))
      .Number(13, sender, true)
      .Number(14, from, true)
      .Text(15, fromName.GetTextOrEmpty())
      .Text(16, action)
      .Text(17, email->GetProperty("reason"))
      .Text(18, email->GetProperty("reasondata"))
      .Text(19, email->GetProperty("error"))
      .Text(20, email->GetProperty("remoteuid"))
      .Text(21, email->GetProperty("match"))
      .Text(22, email->GetProperty("virus"));
  const int32_t code = insert.Run();
  if (IsSQLSuccess(code)) {
    // Must be read before the loop, because GetAddressUID may insert an address and the
    // connection's last row id would then be that of the address.
    const int64_t header = database.GetLastInsertRowId();
    for (int32_t index = 0; index < email->GetRecipientCount(); index++) {
      int64_t address = 0;
      // Skips just this recipient; the others are still linked.
      if (GetAddressUID(email->GetRecipient(index), address) != kIndexOk) continue;
      Query recipient(database, "INSERT INTO tabRcptAddr (uidEmail,uidAddr) VALUES (?1,?2)");
      recipient.Number(1, header).Number(2, address).Run();
    }
  }
  EndWrite();
  return Outcome(code);
}

// Answers false for a missing row and also when the database cannot be opened or read. Rows of the
// uncommitted batch are found too, since SQLite shows a connection its own pending changes.
bool CEmailStoreIndex::HasRow(int64_t storeUid, const char* id) {
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return false;
  Query find(database, "SELECT uid FROM tabEmailHeaders WHERE szUID=?1 AND uidStore=?2 LIMIT 1");
  find.Text(1, id).Number(2, storeUid);
  return IsSQLSuccess(find.Run()) && find.HasRow();
}

// The id is matched without regard to the store, so rows with this id in several stores change
// together. An id that matches nothing is still a success, because an update of no rows does not
// fail.
int32_t CEmailStoreIndex::SetStateByUID(const char* id, int32_t state) {
  if (id == nullptr || *id == 0) return kIndexFailed;
  CSingleLock guard(&lock, 1);
  if (!open) return kIndexFailed;
  BeginTransaction();
  Query update(database, "UPDATE tabEmailHeaders SET nFlags=?1,lnDateChanged=?2 WHERE szUID=?3");
  update.Number(1, state).Number(2, ReadSystemClock()).Text(3, id);
  const int32_t code = update.Run();
  EndWrite();
  return Outcome(code);
}

int32_t CEmailStoreIndex::SetStateList(const CSZList* ids, int32_t state) {
  if (ids == nullptr || ids->GetCount() == 0) return kIndexFailed;
  CSingleLock guard(&lock, 1);
  if (!open) return kIndexFailed;
  BeginTransaction();
  int32_t result = kIndexOk;
  // Read once, so the rows of all chunks carry the same change time.
  const TimeValue now = ReadSystemClock();
  // Works in chunks of kIdsPerStatement: 900 ids run as 400, 400 and 100. A failed chunk makes the
  // result a failure, but the later ones still run and the finished ones are not undone.
  for (int32_t first = 0; first < ids->GetCount(); first += kIdsPerStatement) {
    const int32_t count = std::min(kIdsPerStatement, ids->GetCount() - first);
    const std::string sql = "UPDATE tabEmailHeaders SET nFlags=?1,lnDateChanged=?2 WHERE szUID IN (" +
                            Placeholders(3, count) + ")";
    Query update(database, sql.c_str());
    update.Number(1, state).Number(2, now);
    // The ids start at ?3 because ?1 and ?2 hold the state and the time.
    for (int32_t index = 0; index < count; index++) update.Text(3 + index, ids->GetAt(first + index));
    if (!IsSQLSuccess(update.Run())) result = kIndexFailed;
  }
  EndWrite();
  return result;
}

// The optional clauses are added to an inner SELECT because ORDER BY and LIMIT on an UPDATE itself
// need a special SQLite build. The flag all only lifts the demand for a limit; olderThan, count
// and fromState still narrow the rows when given.
int32_t CEmailStoreIndex::SetStoreState(int64_t storeUid, bool all, int32_t count,
                                        TimeValue olderThan, int32_t fromState, int32_t toState) {
  if (!all && count <= 0 && olderThan <= 0) return kIndexFailed;
  CSingleLock guard(&lock, 1);
  if (!open) return kIndexFailed;
  BeginTransaction();
  std::string sql =
      "UPDATE tabEmailHeaders SET nFlags=?1,lnDateChanged=?2 WHERE uid IN (SELECT uid FROM "
      "tabEmailHeaders WHERE uidStore=?3";
  // Each clause has its own fixed number, so leaving one out does not shift the rest. With only
  // count given, the text holds ?1, ?2, ?3 and ?6. The binds below repeat the same conditions,
  // since binding a number beyond the highest in the text fails and would stick in the query.
  if (fromState != -1) sql += " AND nFlags=?4";
  if (olderThan > 0) sql += " AND lnDateChanged<?5";
  if (count > 0) sql += " ORDER BY lnDateChanged LIMIT ?6";
  sql += ")";
  Query update(database, sql.c_str());
  update.Number(1, toState).Number(2, ReadSystemClock()).Number(3, storeUid);
  if (fromState != -1) update.Number(4, fromState);
  if (olderThan > 0) update.Number(5, olderThan);
  if (count > 0) update.Number(6, count);
  const int32_t code = update.Run();
  EndWrite();
  return Outcome(code);
}

int32_t CEmailStoreIndex::MoveRowToStore(const char* id, int64_t targetUid) {
  if (id == nullptr || *id == 0) return kIndexFailed;
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  BeginTransaction();
  // lnDateChanged is left alone, so a moved row keeps its age and is not treated as freshly
  // changed in the target store.
  Query update(database, "UPDATE tabEmailHeaders SET uidStore=?1 WHERE szUID=?2");
  update.Number(1, targetUid).Text(2, id);
  const int32_t code = update.Run();
  EndWrite();
  return Outcome(code);
}

// Runs the same condition twice, first for the recipient links and then for the headers. The
// condition becomes part of the SQL text, so callers pass fixed text or digits in it and hand over
// other values as number and text. The caller holds the lock and has begun the batch.
int32_t CEmailStoreIndex::DeleteRowsWhere(const char* headerCondition, int64_t number,
                                          const char* text) {
  const std::string rcpt =
      std::string("DELETE FROM tabRcptAddr WHERE uidEmail IN (SELECT uid FROM tabEmailHeaders "
                  "WHERE ") + headerCondition + ")";
  const std::string headers = std::string("DELETE FROM tabEmailHeaders WHERE ") + headerCondition;
  int32_t result = kIndexOk;
  // The recipients have to go first: they are found through the header rows, and once those are
  // deleted the inner SELECT would match nothing and leave the links behind.
  for (const std::string* sql : {&rcpt, &headers}) {
    Query remove(database, sql->c_str());
    // Only values the condition mentions are bound; binding ?2 for "uidStore=?1" would be out of
    // range and make the query fail.
    if (std::strstr(headerCondition, "?1") != nullptr) remove.Number(1, number);
    if (std::strstr(headerCondition, "?2") != nullptr) remove.Text(2, text);
    if (!IsSQLSuccess(remove.Run())) result = kIndexFailed;
  }
  return result;
}

int32_t CEmailStoreIndex::DeleteRowByUID(const char* id) {
  if (id == nullptr || *id == 0) return kIndexFailed;
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  BeginTransaction();
  const int32_t result = DeleteRowsWhere("szUID=?2", 0, id);
  CleanupAddresses();
  EndWrite();
  return result;
}

int32_t CEmailStoreIndex::DeleteRowsByIds(const CInt64FixedArray& uids) {
  if (uids.count == 0) return kIndexOk;
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  BeginTransaction();
  // Counts the uids asked for, not the rows found, so the cleanup threshold is an estimate.
  deletedSinceCleanup += uids.count;
  int32_t result = kIndexOk;
  // Here the uids are known directly, so both tables are deleted by the same list; 1000 uids run
  // as 400, 400 and 200 for each table.
  for (int32_t first = 0; first < uids.count; first += kIdsPerStatement) {
    const int32_t count = std::min(kIdsPerStatement, uids.count - first);
    const std::string list = Placeholders(1, count);
    for (const char* sql : {"DELETE FROM tabRcptAddr WHERE uidEmail IN (",
                            "DELETE FROM tabEmailHeaders WHERE uid IN ("}) {
      Query remove(database, (std::string(sql) + list + ")").c_str());
      for (int32_t index = 0; index < count; index++) remove.Number(1 + index, uids.items[first + index]);
      if (!IsSQLSuccess(remove.Run())) result = kIndexFailed;
    }
  }
  CleanupAddresses();
  EndWrite();
  return result;
}

// Removes the e-mail rows only. The tabStore row stays, so the store's uid remains valid for new
// rows.
int32_t CEmailStoreIndex::DeleteStoreRows(int64_t storeUid) {
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  BeginTransaction();
  const int32_t result = DeleteRowsWhere("uidStore=?1", storeUid, nullptr);
  CleanupAddresses();
  EndWrite();
  return result;
}

int32_t CEmailStoreIndex::DeleteStoreRowsOfId(int64_t storeUid, const char* id) {
  if (id == nullptr || *id == 0) return kIndexFailed;
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  BeginTransaction();
  const int32_t result = DeleteRowsWhere("uidStore=?1 AND szUID=?2", storeUid, id);
  CleanupAddresses();
  EndWrite();
  return result;
}

int32_t CEmailStoreIndex::DeleteRowIfInStore(int64_t rowUid, int64_t storeUid) {
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  BeginTransaction();
  // The row uid is written as digits because ?1 is taken by the store. Testing both in the
  // statement makes check and deletion one step: if row 7 has moved from store 2 to store 3, a
  // call with 7 and 2 matches nothing, deletes nothing and still answers success.
  const std::string condition = "uid=" + std::to_string(rowUid) + " AND uidStore=?1";
  const int32_t result = DeleteRowsWhere(condition.c_str(), storeUid, nullptr);
  EndWrite();
  return result;
}

void CEmailStoreIndex::CleanupAddresses() {
  CSingleLock guard(&lock, 1);
  // The sweep waits until the count exceeds the threshold: 1200 deletions do nothing, 1201 start
  // it. This spares small deletions a pass over the address table.
  if (!open || deletedSinceCleanup <= kEmailStoreAddressCleanup) return;
  deletedSinceCleanup = 0;
  // Called from the delete methods before EndWrite, this joins their open batch and is committed
  // with it.
  database.ExecuteText("DELETE FROM tabEmailAddress WHERE nRefs=0");
}

int32_t CEmailStoreIndex::SelectPurgeBatch(int64_t storeUid, int32_t n, CInt64FixedArray& uids,
                                           CSZList& ids) {
  std::unique_ptr<CEmailStoreIndexResult> cursor;
  const int32_t code = search.SelectPurgeBatch(storeUid, kEmailRowToPurge, cursor);
  if (code != 0) return kIndexFailed;
  // The statement steps lazily: stopping after n rows reads no more of the table.
  for (int32_t taken = 0; cursor && taken < n && cursor->Next() == 0; taken++) {
    CSQLStatement& row = cursor->GetStatement();
    uids.SetAtGrow(-1, row.ColumnInt64(0));
    const char* id = row.GetColumnText(1);
    ids.Add(id != nullptr ? id : "");
  }
  return kIndexOk;
}

// Reads the rows of every state into memory in one go, unlike the batch limited by n above, and
// appends to the lists without clearing them.
int32_t CEmailStoreIndex::ListStoreRows(int64_t storeUid, CInt64FixedArray& uids, CSZList& ids) {
  CSingleLock guard(&lock, 1);
  if (OpenLocked() == 0) return kIndexFailed;
  Query select(database, "SELECT uid,szUID FROM tabEmailHeaders WHERE uidStore=?1");
  select.Number(1, storeUid);
  return CollectRows(select, uids, ids);
}

int64_t CEmailStoreIndex::ReportMemory() const {
  return database.GetMemoryUsed() + static_cast<int64_t>(sizeof(*this));
}
