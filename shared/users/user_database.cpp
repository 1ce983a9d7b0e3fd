// CUserDatabase: the schema, opening the file, transactions and whole-database operations.
#include "shared/users/user_database.h"

#include <cstring>
#include <string>

#include "shared/base/files/file_queries.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/sql/sql_functions.h"
#include "shared/users/user.h"
#include "shared/users/user_query.h"

namespace {

// Describes seven tables, their columns and nine triggers as member objects when the database
// object is built, and turns them into SQL when a file is opened. Open settles the path, has
// CreateFile make a missing or empty file, opens the connection and runs CreateSchema over those
// descriptors; after that come the prepared route statements and the SQL functions. Later writes
// gather in the connection's batch, which the destructor and Vacuum commit before they go on.
constexpr const char kInteger[] = "INTEGER";
constexpr const char kVarchar[] = "VARCHAR(45)";
constexpr const char kKey[] = "PRIMARY KEY AUTOINCREMENT";
constexpr const char kIndex[] = "INDEX";
// Counted in pages, so the memory behind it follows the page size: 32000 pages of 4096 bytes are
// 131,072,000 bytes.
constexpr int32_t kCacheSizePages = 32000;
// A relative path, so it is looked up from the working directory. Nothing here creates the file:
// its presence when Open runs is what gives the connection its log name.
constexpr const char kTraceLogFile[] = "./logs/dbusers.log";
constexpr const char kTraceLogName[] = "dbusers";

// Logins look names up without case, which the column's own (binary) index cannot serve.
constexpr const char kNameNoCaseIndex[] =
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabUsersszUNameNoCase\" ON \"tabUsers\" "
    "(\"szUName\" COLLATE NOCASE ASC);";
// The few stored addresses that are wildcard patterns, so that alias matching reads them
// and not every address; the alias queries repeat the condition word for word.
constexpr const char kWildcardIndex[] =
    "CREATE INDEX IF NOT EXISTS \"main\".\"indtabEAWildcards\" ON \"tabEA\" (\"szEAEmail\") "
    "WHERE szEAEmail";

constexpr const char kRouteDelete[] =
    "DELETE FROM tabRouteStats WHERE idRFrom=$_PRM1 AND idRTo=$_PRM2;";
// The flag values are compared whole, not bit by bit: 257 is 256 + 1 and 513 is 512 + 1. A row
// with flags 3 matches neither this list nor the inbound one. Without an ORDER BY, the LIMIT takes
// any rows that are old enough, not the oldest first.
constexpr const char kOutboundCandidates[] =
    "SELECT idRFrom, idRTo FROM tabRouteStats WHERE nRLastUsed<$_PRM1 AND +nRFlags IN "
    "(257,513,1) LIMIT $_PRM2;";
// The same query with 2 in place of 1, plus 0, so that a route with no flag set ages with the
// inbound ones.
constexpr const char kInboundCandidates[] =
    "SELECT idRFrom, idRTo FROM tabRouteStats WHERE nRLastUsed<$_PRM1 AND +nRFlags IN "
    "(258,514,2,0) LIMIT $_PRM2;";

// Shorthand for integer columns that point at no other table: the two nulls stand where a
// reference passes its target table and key column.
void Integer(CSQLColumn& column, CSQLTable& table, const char* name, const char* constraint) {
  column.DefineInteger(table, name, nullptr, nullptr, constraint);
}

}  // namespace

// Touches no file. The descriptors are complete before Open, which relies on them to create the
// schema.
CUserDatabase::CUserDatabase() {
  connection.busyTimeoutMs = kUserBusyTimeoutMs;
  connection.batchMaxSeconds = kUserBatchSeconds;
  BuildSchema();
}

CUserDatabase::~CUserDatabase() {
  // An orderly stop writes what the batch still holds.
  connection.BatchCommit();
  // The statements are finalized in the body because the members, the connection among them, are
  // destroyed after it; SQLite does not fully close a connection that still has prepared
  // statements.
  routeDelete.Finalize();
  outboundCandidates.Finalize();
  inboundCandidates.Finalize();
}

TimeValue CUserDatabase::ReadNow() { return GetCachedTime(); }

// Names the tables before the columns use them. A reference passes its target by address, so the
// target column may be defined further down, as uidDom is after idDom.
void CUserDatabase::BuildSchema() {
  tabEA.SetName("tabEA", false);
  tabDom.SetName("tabDom", false);
  tabUsers.SetName("tabUsers", false);
  tabFields.SetName("tabFields", false);
  tabUAlias.SetName("tabUAlias", false);
  tabUEA.SetName("tabUEA", false);
  tabRouteStats.SetName("tabRouteStats", false);

  Integer(uidEA, tabEA, "uidEA", kKey);
  idDom.DefineInteger(tabEA, "idDom", &tabDom, &uidDom, kIndex);
  szEAEmail.DefineTyped(tabEA, "szEAEmail", kVarchar, kIndex);
  Integer(nEARefs, tabEA, "nEARefs", kIndex);
  Integer(nEALastUsed, tabEA, "nEALastUsed", kIndex);

  Integer(uidDom, tabDom, "uidDom", kKey);
  szDom.DefineTyped(tabDom, "szDom", kVarchar, kIndex);

  Integer(uidU, tabUsers, "uidU", kKey);
  szUName.DefineTyped(tabUsers, "szUName", kVarchar, kIndex);
  szUPass.DefineTyped(tabUsers, "szUPass", kVarchar, nullptr);
  szUDisp.DefineTyped(tabUsers, "szUDisp", kVarchar, kIndex);
  Integer(nUIP, tabUsers, "nUIP", kIndex);
  Integer(nULastlogin, tabUsers, "nULastlogin", kIndex);
  idUEA.DefineInteger(tabUsers, "idUEA", &tabEA, &uidEA, kIndex);
  Integer(nUFlags, tabUsers, "nUFlags", kIndex);
  idUFields.DefineInteger(tabUsers, "idUFields", &tabFields, &uidF, kIndex);
  Integer(nUSpamcount, tabUsers, "nUSpamcount", kIndex);
  Integer(nUSpamnew, tabUsers, "nUSpamnew", kIndex);
  Integer(nUSpamDate, tabUsers, "nUSpamDate", kIndex);
  Integer(nUSpamAlert, tabUsers, "nUSpamAlert", kIndex);
  Integer(nUMBoxQuota, tabUsers, "nUMBoxQuota", nullptr);
  Integer(nUExtAcc, tabUsers, "nUExtAcc", kIndex);
  Integer(nUMod, tabUsers, "nUMod", kIndex);

  Integer(uidF, tabFields, "uidF", kKey);
  acBlob.DefineTyped(tabFields, "acBlob", "BLOB", nullptr);

  idUAUser.DefineInteger(tabUAlias, "idUAUser", &tabUsers, &uidU, kIndex);
  idUAEMail.DefineInteger(tabUAlias, "idUAEMail", &tabEA, &uidEA, kIndex);
  Integer(nAFlag, tabUAlias, "nAFlag", kIndex);

  // The numbers are the lengths of the texts beside them without the closing zero: 9 for
  // idUEAUser, 16 for INTEGER NOT NULL, 11 for PRIMARY KEY. Change a text and its number together.
  // NOT NULL is spelled out because SQLite otherwise lets a primary key column hold NULL unless it
  // is the row id itself.
  idUEAUser.Define(tabUEA, 9, "idUEAUser", &tabUsers, &uidU, 16, "INTEGER NOT NULL", 11,
                   "PRIMARY KEY");
  idUEAEMail.Define(tabUEA, 10, "idUEAEMail", &tabEA, &uidEA, 16, "INTEGER NOT NULL", 11,
                    "PRIMARY KEY");
  Integer(nUEAFlag, tabUEA, "nUEAFlag", kIndex);
  Integer(nUEALastUsed, tabUEA, "nUEALastUsed", kIndex);

  Integer(routeRowId, tabRouteStats, "rowid", kKey);
  idRFrom.DefineInteger(tabRouteStats, "idRFrom", &tabEA, &uidEA, kIndex);
  idRTo.DefineInteger(tabRouteStats, "idRTo", &tabEA, &uidEA, kIndex);
  Integer(nRCount, tabRouteStats, "nRCount", kIndex);
  Integer(nRLastUsed, tabRouteStats, "nRLastUsed", kIndex);
  Integer(nRSize, tabRouteStats, "nRSize", kIndex);
  Integer(nRFlags, tabRouteStats, "nRFlags", kIndex);

  // The reference counts of tabEA, kept by every table that points at an address.
  CSQLTrigger* trigger = triggers;
  // Each Set fills one element of the triggers array, and the nine below use it up, so another
  // trigger needs a larger array in the header. The true goes with the old row, the one a delete
  // trigger can read, and false with the new row. Both ends are counted, so a route from an
  // address to itself holds two references.
  trigger->Set(tabRouteStats, kSQLTriggerDelete, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, -1, idRFrom, true, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, -1, idRTo, true, nullptr);
  (++trigger)->Set(tabRouteStats, kSQLTriggerInsert, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, 1, idRFrom, false, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, 1, idRTo, false, nullptr);
  (++trigger)->Set(tabUsers, kSQLTriggerDelete, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, -1, idUEA, true, nullptr);
  // The alias and list rows go with their user, and their own delete triggers below then lower the
  // counts of the addresses they pointed at.
  trigger->AppendTriggerDelete(tabUAlias, idUAUser, uidU);
  trigger->AppendTriggerDelete(tabUEA, idUEAUser, uidU);
  (++trigger)->Set(tabUsers, kSQLTriggerInsert, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, 1, idUEA, false, nullptr);
  (++trigger)->Set(tabUsers, kSQLTriggerUpdate, kSQLTriggerAfter, nullptr, nullptr);
  // An update that keeps idUEA takes one off and puts it back, for example 2, 1, 2. No other table
  // has an update trigger, so there an address id must be changed by deleting and inserting the
  // row.
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, -1, idUEA, true, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, 1, idUEA, false, nullptr);
  (++trigger)->Set(tabUAlias, kSQLTriggerDelete, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, -1, idUAEMail, true, nullptr);
  (++trigger)->Set(tabUAlias, kSQLTriggerInsert, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, 1, idUAEMail, false, nullptr);
  (++trigger)->Set(tabUEA, kSQLTriggerDelete, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, -1, idUEAEMail, true, nullptr);
  (++trigger)->Set(tabUEA, kSQLTriggerInsert, kSQLTriggerAfter, nullptr, nullptr);
  trigger->AppendTriggerUpdateCount(tabEA, nEARefs, 1, idUEAEMail, false, nullptr);
}

// Runs on every Open, so each step must accept a file that already has its tables and indexes.
// After the first failure code stays bad, the remaining steps are skipped and the transaction is
// rolled back.
int32_t CUserDatabase::CreateSchema() {
  connection.SetCacheSize(kCacheSizePages);
  int32_t code = connection.Begin(kSQLBeginPlain);
  // tabEA comes before tabDom, to which it refers; SQLite accepts a reference to a table that does
  // not exist yet.
  CSQLTable* const order[] = {&tabEA, &tabDom, &tabUsers, &tabFields, &tabUAlias, &tabRouteStats};
  for (CSQLTable* table : order) {
    if (IsSQLSuccess(code)) code = connection.CreateTable(*table);
  }
  if (IsSQLSuccess(code)) {
    CSQLStatement pairIndex;
    // An index over both ends of a route serves lookups by the pair, such as the delete in
    // kRouteDelete.
    pairIndex.BuildCreateIndex(tabRouteStats, idRFrom, &idRTo);
    pairIndex.EndCreateIndex();
    code = connection.Execute(pairIndex);
  }
  if (IsSQLSuccess(code)) code = connection.CreateTable(tabUEA);
  if (IsSQLSuccess(code)) code = connection.ExecuteText(kNameNoCaseIndex);
  if (IsSQLSuccess(code)) {
    // Joined from the shared condition so that index and lookups cannot drift apart. The text ends
    // in WHERE szEAEmail GLOB '*[*? ]*'; which a*b meets and ab does not, as inside the brackets *
    // and ? stand for themselves.
    const std::string wildcardIndex = std::string(kWildcardIndex) + kWildcardAddressGlob + ";";
    code = connection.ExecuteText(wildcardIndex.c_str());
  }
  if (!IsSQLSuccess(code)) {
    // SQLite creates tables inside transactions too, so this leaves no half-built schema behind.
    connection.Rollback();
    return code;
  }
  return connection.Commit();
}

int32_t CUserDatabase::Open(const char* folder, const char* name) {
  path.AssignCString(folder);
  path.ReplaceAll("\\", "/");
  while (path.LastChar() == '/') path.KeepMid(0, path.GetLength() - 1);
  path.AppendChar('/');
  path.Append(name);
  path.Append(".db");

  connection.logName.SetText(FileExists(kTraceLogFile) ? kTraceLogName : "");
  connection.busyTimeoutMs = kUserBusyTimeoutMs;
  // In this mode SQLite keeps the journal file between transactions and overwrites its header, in
  // place of deleting the file at each commit.
  connection.journalMode.SetText("PERSIST");
  const char* file = path.GetTextOrEmpty();
  int32_t result = 0;
  // SQLite would open an empty file as a valid empty database, and the user migration in
  // CreateFile would be passed over; hence the size check.
  if (!FileExists(file) || GetFileSize(file) == 0) {
    result = CreateFile(folder, name);
  }
  if (result == 0) {
    // Without the create flag, a file that vanished since the check makes the open fail instead of
    // coming back empty.
    connection.SetOpenFlags(kSQLOpenReadWrite);
    // An existing file that does not open or whose schema cannot be brought up to date
    // is reported, so that the owner tells the administrator.
    if (!IsSQLSuccess(connection.Open(file)) || !IsSQLSuccess(CreateSchema())) {
      result = kUserFileUnusable;
    }
  }
  // Statement journals stay in memory: spilled to a temporary file page by page, those of
  // an import's user writes halved its speed.
  connection.Pragma("temp_store", "MEMORY");
  PrepareRouteStatements();
  // SQLite keeps such functions per connection, not in the file, so they are registered at every
  // Open.
  connection.RegisterWildcardFunction();
  connection.RegisterMD5Function();
  return result;
}

// Has to follow CreateSchema: SQLite compiles a statement against the existing tables and rejects
// one that names a missing tabRouteStats.
void CUserDatabase::PrepareRouteStatements() {
  routeDelete.SetText(kRouteDelete);
  outboundCandidates.SetText(kOutboundCandidates);
  inboundCandidates.SetText(kInboundCandidates);
  routeDelete.Prepare(&connection, false);
  outboundCandidates.Prepare(&connection, false);
  inboundCandidates.Prepare(&connection, false);
}

// Answers 0 without an open file as well, so 0 does not prove that a batch is running.
int32_t CUserDatabase::BeginTransaction() {
  if (!connection.IsOpen()) return 0;
  return connection.BatchBegin();
}

int32_t CUserDatabase::CommitTransaction() { return connection.BatchCommit(); }

int32_t CUserDatabase::CommitIfDue() { return connection.BatchCommitIfDue(); }

int32_t CUserDatabase::Vacuum() {
  if (!connection.IsOpen()) return -1;
  // SQLite refuses to vacuum inside a transaction, so the open batch is ended first.
  connection.BatchCommit();
  // The vacuum's copy of the whole file goes to a temporary file, never to memory.
  connection.Pragma("temp_store", "FILE");
  const int32_t code = connection.Vacuum();
  // Set back before the result is looked at, so a failed vacuum restores the setting too.
  connection.Pragma("temp_store", "MEMORY");
  return IsSQLSuccess(code) ? 0 : -1;
}

// Counts users whose lowest flag bit is set: flags 3 count, flags 2 do not. A failed query also
// gives 0.
int32_t CUserDatabase::CountFlaggedUsers() {
  CSQLStatement count;
  count.SetText("SELECT count(*) FROM tabUsers WHERE (nUFlags & 1)<>0;");
  if (connection.Execute(count) != kSQLRow) return 0;
  return count.GetColumnInt(0);
}

// Keeps the settings for later use; no directory is contacted here.
void CUserDatabase::SetADImportSource(const char* domain, const char* machine, int32_t port,
                                      const char* admin, const char* password) {
  adDomain.AssignCString(domain);
  adMachine.AssignCString(machine);
  adPort = port;
  adAdmin.AssignCString(admin);
  adPassword.AssignCString(password);
}

// The port given here replaces the initial 389, even when it is 0.
void CUserDatabase::SetLDAPImportSource(const char* baseDn, const char* machine, int32_t port,
                                        const char* admin, const char* password) {
  ldapBaseDn.AssignCString(baseDn);
  ldapMachine.AssignCString(machine);
  ldapPort = port;
  ldapAdmin.AssignCString(admin);
  ldapPassword.AssignCString(password);
}
