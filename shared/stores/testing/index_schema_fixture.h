// Test helper for the index's read side: the e-mail store index schema (its four tables,
// their indexes and the two delete triggers) created on a CSQLDatabase, an index access
// that serves the search from that connection, and a writer of index rows that keeps the
// address table and its reference counts the way the index does.
//
// Interface: CreateIndexSchema(database) -> true when every statement ran;
//   TestIndexAccess (lock, connection, counts of commits and begun transactions);
//   TestIndexRow (the fields of one e-mail) and InsertIndexRow(database, row) -> header uid;
//   InsertIndexStore(database, name) -> store uid.
// Values are bound, never written into the SQL, so hostile test texts arrive unchanged.
#ifndef SHARED_STORES_TESTING_INDEX_SCHEMA_FIXTURE_H
#define SHARED_STORES_TESTING_INDEX_SCHEMA_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/strings/str_edit.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/stores/email_store_search.h"

// The schema of data/emailstore.db as the index creates it in a new file.
inline constexpr const char* kIndexSchemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS tabEmailHeaders (uid INTEGER PRIMARY KEY AUTOINCREMENT,"
    "uidStore INTEGER,nFlags INTEGER,lnDate INTEGER,lnDateChanged INTEGER,"
    "szShortcode VARCHAR(45),nSize INTEGER,lnDateEmail INTEGER,szUID VARCHAR(45),"
    "szCntry VARCHAR(45),szIP VARCHAR(45),szSubj VARCHAR(45),szSubjNorm VARCHAR(45),"
    "uidSndr INTEGER,uidFrom INTEGER,szFrm VARCHAR(45),szAction VARCHAR(45),"
    "szReason VARCHAR(45),szData VARCHAR(45),szError VARCHAR(45),szRemoteUID VARCHAR(45),"
    "szMatch VARCHAR(45),"
    "FOREIGN KEY(uidStore) REFERENCES tabStore(uid),"
    "FOREIGN KEY(uidSndr) REFERENCES tabEmailAddress(uid),"
    "FOREIGN KEY(uidFrom) REFERENCES tabEmailAddress(uid));",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailHeadersuidStore\" ON \"tabEmailHeaders\" "
    "(\"uidStore\" ASC);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailHeadersnFlags\" ON \"tabEmailHeaders\" "
    "(\"nFlags\" ASC);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailHeaderslnDate\" ON \"tabEmailHeaders\" "
    "(\"lnDate\" ASC);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailHeaderslnDateChanged\" ON "
    "\"tabEmailHeaders\" (\"lnDateChanged\" ASC);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailHeadersuidSndr\" ON \"tabEmailHeaders\" "
    "(\"uidSndr\" ASC);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailHeadersuidFrom\" ON \"tabEmailHeaders\" "
    "(\"uidFrom\" ASC);",
    "CREATE TABLE IF NOT EXISTS tabStore (uid INTEGER PRIMARY KEY AUTOINCREMENT,"
    "szName VARCHAR(45),szStatus VARCHAR(45));",
    "CREATE TABLE IF NOT EXISTS tabEmailAddress (uid INTEGER PRIMARY KEY AUTOINCREMENT,"
    "szAddress VARCHAR(45),nRefs INTEGER);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailAddressszAddress\" ON \"tabEmailAddress\" "
    "(\"szAddress\" ASC);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEmailAddressnRefs\" ON \"tabEmailAddress\" "
    "(\"nRefs\" ASC);",
    "CREATE TABLE IF NOT EXISTS tabRcptAddr (uidEmail INTEGER,uidAddr INTEGER,"
    "FOREIGN KEY(uidEmail) REFERENCES tabEmailHeaders(uid),"
    "FOREIGN KEY(uidAddr) REFERENCES tabEmailAddress(uid));",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabRcptAddruidEmail\" ON \"tabRcptAddr\" "
    "(\"uidEmail\" ASC);",
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabRcptAddruidAddr\" ON \"tabRcptAddr\" "
    "(\"uidAddr\" ASC);",
    "CREATE TRIGGER IF NOT EXISTS trgdeltabRcptAddr AFTER DELETE ON tabRcptAddr FOR EACH ROW "
    "BEGIN UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE tabEmailAddress.uid=old.uidAddr; "
    "END",
    "CREATE TRIGGER IF NOT EXISTS trgdeltabEmailHeaders AFTER DELETE ON tabEmailHeaders FOR "
    "EACH ROW BEGIN UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE "
    "tabEmailAddress.uid=old.uidSndr; UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE "
    "tabEmailAddress.uid=old.uidFrom; END",
};

// The statements run in array order, so each table exists before its indexes and the triggers that
// name it. The first failure ends the loop with false, and what the earlier statements created
// stays in place, because no transaction is opened here. With IF NOT EXISTS a second call on the
// same database changes nothing and still answers true. The foreign keys of tabEmailHeaders name
// tables that come later in the array, which SQLite accepts when a table is created.
inline bool CreateIndexSchema(CSQLDatabase& database) {
  for (const char* statement : kIndexSchemaStatements) {
    if (!IsSQLSuccess(database.ExecuteText(statement))) return false;
  }
  return true;
}

// Serves the search from one connection; the transactions are the connection's batch.
class TestIndexAccess : public CEmailStoreIndexAccess {
 public:
  // The member is bound to the caller's database and not copied, so that database must outlive
  // this object.
  explicit TestIndexAccess(CSQLDatabase& database) : database(database) {}
  CCriticalSection& GetIndexLock() override { return lock; }
  // Null stands for an index that cannot be opened: either a test cleared the open flag or the
  // connection itself is closed. The pointer handed out stays the property of whoever made the
  // database.
  CSQLDatabase* OpenForSearch() override { return open && database.IsOpen() ? &database : nullptr; }
  void CommitTransaction() override {
    // Counted before the batch call, so the number tells how often the search asked, whatever the
    // connection made of it.
    commits++;
    database.BatchCommit();
  }
  void BeginTransaction() override {
    begins++;
    database.BatchBegin();
  }

  CSQLDatabase& database;
  CCriticalSection lock;
  bool open = true;  // false: the database "cannot be opened"
  int commits = 0;
  int begins = 0;
};

// The defaults describe an active e-mail in store 1, which is the uid that the first
// InsertIndexStore call gets in a new schema. A test sets just the fields its case depends on; the
// texts it leaves out are written as empty strings, not as NULL.
struct TestIndexRow {
  int64_t storeUid = 1;
  int32_t flags = kIndexStateActive;
  // Written twice by InsertIndexRow, to lnDate and to lnDateChanged, so a row cannot be given a
  // change date of its own.
  int64_t date = 1000;
  int64_t dateEmail = 1000;
  int64_t size = 100;
  std::string id;
  std::string shortcode;
  std::string subject;
  std::string subjectNorm;
  std::string sender;
  std::string from;
  std::string fromName;
  // Each entry becomes one tabRcptAddr row and one reference on its address. The same address
  // listed twice gives two link rows and raises the count by two.
  std::vector<std::string> recipients;
  std::string country;
  std::string ip;
  std::string action;
  std::string reason;
  std::string data;
  std::string error;
  std::string remoteUid;
  std::string match;
};

// The uid of the address row (lower-cased; empty as "_na_"), its reference count raised.
inline int64_t IndexAddressUid(CSQLDatabase& database, const std::string& address) {
  // The placeholder is written in capitals but passes through the lower-casing below like a real
  // address, so it is stored as "_na_".
  std::string lower = address.empty() ? "_NA_" : address;
  MemToLower(static_cast<int32_t>(lower.size()), lower.data());
  CSQLStatement find;
  find.SetText("SELECT uid FROM tabEmailAddress WHERE szAddress=$_PRM1");
  find.Prepare(&database, false);
  find.BindText(1, lower.c_str());
  if (find.Execute(&database, false) == kSQLRow) {
    const int64_t uid = find.ColumnInt64(0);
    CSQLStatement raise;
    raise.SetText("UPDATE tabEmailAddress SET nRefs=nRefs+1 WHERE uid=$_PRM1");
    raise.Prepare(&database, false);
    raise.BindInt64(1, uid);
    raise.Execute(&database, false);
    return uid;
  }
  CSQLStatement insert;
  // A new address starts at 1, because the caller is about to store its first reference.
  insert.SetText("INSERT INTO tabEmailAddress (szAddress,nRefs) VALUES($_PRM1,1)");
  insert.Prepare(&database, false);
  insert.BindText(1, lower.c_str());
  insert.Execute(&database, false);
  // This must directly follow the insert, since the next insert on the connection replaces the
  // value.
  return database.GetLastInsertRowId();
}

// The uid returned is what TestIndexRow::storeUid takes. Names are not unique in tabStore, so the
// same name inserted twice makes two stores with different uids.
inline int64_t InsertIndexStore(CSQLDatabase& database, const std::string& name) {
  CSQLStatement insert;
  insert.SetText("INSERT INTO tabStore (szName,szStatus) VALUES($_PRM1,'created')");
  insert.Prepare(&database, false);
  insert.BindText(1, name.c_str());
  insert.Execute(&database, false);
  return database.GetLastInsertRowId();
}

inline int64_t InsertIndexRow(CSQLDatabase& database, const TestIndexRow& row) {
  // Both addresses are resolved before the header is inserted, because its row stores their uids.
  // Each call adds one reference, which matches the two that the header's delete trigger takes
  // away.
  const int64_t sender = IndexAddressUid(database, row.sender);
  const int64_t from = IndexAddressUid(database, row.from);
  CSQLStatement insert;
  insert.SetText(
      "INSERT INTO tabEmailHeaders (uidStore,nFlags,lnDate,lnDateChanged,szShortcode,nSize,"
      "lnDateEmail,szUID,szCntry,szIP,szSubj,szSubjNorm,uidSndr,uidFrom,szFrm,szAction,"
      "szReason,szData,szError,szRemoteUID,szMatch) VALUES($_PRM1,$_PRM2,$_PRM3,$_PRM4,"
      "$_PRM5,$_PRM6,$_PRM7,$_PRM8,$_PRM9,$_PRM10,$_PRM11,$_PRM12,$_PRM13,$_PRM14,$_PRM15,"
      "$_PRM16,$_PRM17,$_PRM18,$_PRM19,$_PRM20,$_PRM21)");
  // The parameters appear in the text in ascending order, 1 to 21, in step with the column list. A
  // column added in the middle shifts the numbers of all the binds after it.
  insert.Prepare(&database, false);
  insert.BindInt64(1, row.storeUid);
  insert.BindInt(2, row.flags);
  insert.BindInt64(3, row.date);
  // Same value as parameter 3: the row counts as last changed on the day it was stored.
  insert.BindInt64(4, row.date);
  insert.BindText(5, row.shortcode.c_str());
  insert.BindInt64(6, row.size);
  insert.BindInt64(7, row.dateEmail);
  insert.BindText(8, row.id.c_str());
  insert.BindText(9, row.country.c_str());
  insert.BindText(10, row.ip.c_str());
  insert.BindText(11, row.subject.c_str());
  insert.BindText(12, row.subjectNorm.c_str());
  insert.BindInt64(13, sender);
  insert.BindInt64(14, from);
  insert.BindText(15, row.fromName.c_str());
  insert.BindText(16, row.action.c_str());
  insert.BindText(17, row.reason.c_str());
  insert.BindText(18, row.data.c_str());
  insert.BindText(19, row.error.c_str());
  insert.BindText(20, row.remoteUid.c_str());
  insert.BindText(21, row.match.c_str());
  // An insert that is done returns no row, hence kSQLDone and not kSQLRow. On failure 0 is
  // returned, which AUTOINCREMENT does not hand out as a uid, and no recipient is linked.
  if (insert.Execute(&database, false) != kSQLDone) return 0;
  // Kept before the loop, because the address and link inserts below move the connection's last
  // row id.
  const int64_t uid = database.GetLastInsertRowId();
  for (const std::string& recipient : row.recipients) {
    // Recipients share the address table with senders, so an address that is already stored is
    // reused and its count goes up by one.
    const int64_t address = IndexAddressUid(database, recipient);
    CSQLStatement link;
    link.SetText("INSERT INTO tabRcptAddr (uidEmail,uidAddr) VALUES($_PRM1,$_PRM2)");
    link.Prepare(&database, false);
    link.BindInt64(1, uid);
    link.BindInt64(2, address);
    link.Execute(&database, false);
  }
  return uid;
}

#endif  // SHARED_STORES_TESTING_INDEX_SCHEMA_FIXTURE_H
