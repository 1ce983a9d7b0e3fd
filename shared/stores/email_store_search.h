// The read side of the e-mail store index: listing, searching, counting, paging and
// sorting the index rows of one store or of all stores, the lookups by id, short code and
// recipient, the batch the purge deletes, the update that marks matching rows deleted,
// and the XML and CSV listing of the admin pages.
//
// Interface:
//   CEmailStoreIndexAccess   what the search needs of the index that owns the connection
//                            (its lock, the connection opened on demand, its write
//                            transaction); the index implements it;
//   CEmailStoreIndexResult   the cursor of a row query: it holds the index lock and the
//                            statement until it is destroyed;
//   CEmailStoreSearchFilter  the filter record of BuildFilterClause;
//   CEmailStoreSearch        the queries (QueryStore, QueryByUIDs, Search, CountByState,
//                            SelectPurgeBatch, LookupStoreOfId, FindByShortcode,
//                            FindIdForRecipients, FilterIdsByRecipients, MarkMatchingDeleted,
//                            ExportRows) and the clause builders they share.
// Stores are named by their tabStore uid; 0 (or less) means "all stores".
//
// Security: search texts, ids, short codes and addresses come from admin and quarantine
// pages. Every one of them reaches the SQL only as a quoted literal (sql_value_quoting.h):
// equality values through AppendSQLValue, LIKE patterns through AppendSQLLikePattern (the
// whole quoted operand with its ESCAPE clause), GLOB patterns quoted. Numbers are parsed
// here and written by the code. Column names and operators come from fixed tables in this
// file: a score operator is one of <, >, =, <=, >= or no condition is added; an order key
// that is not in the key table adds nothing. The same filter builds the UPDATE of
// MarkMatchingDeleted, so a hostile text can never widen what that update touches.
//
// Concurrency: every operation takes the index lock; a row query hands it to its cursor,
// so the caller must destroy the cursor before it calls the index again on behalf of the
// same work (other threads wait meanwhile).
#ifndef SHARED_STORES_EMAIL_STORE_SEARCH_H
#define SHARED_STORES_EMAIL_STORE_SEARCH_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/sql/sql_condition.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/stores/email_store_index_schema.h"

class CSQLDatabase;

// State selector (over the schema's row states kEmailRow*): the low byte selects states
// (0, 1, 2 that state; 3 active or deleted; other values no condition); these bits ask for
// more.
inline constexpr int32_t kIndexActiveOrDeleted = 3;
inline constexpr int32_t kIndexCommitFirst = 0x100;        // commit the write transaction first
inline constexpr int32_t kIndexNormalisedSubject = 0x200;  // listing: spam stores show szSubjNorm

// Text-field flags: the fields a free search text is matched against.
inline constexpr int32_t kSearchRecipients = 0x001;
inline constexpr int32_t kSearchSender = 0x002;
inline constexpr int32_t kSearchFromAddress = 0x004;
inline constexpr int32_t kSearchFromName = 0x008;
inline constexpr int32_t kSearchSubject = 0x010;
inline constexpr int32_t kSearchReason = 0x020;
inline constexpr int32_t kSearchData = 0x040;
inline constexpr int32_t kSearchIP = 0x080;
inline constexpr int32_t kSearchCountry = 0x100;
inline constexpr int32_t kSearchAction = 0x200;
inline constexpr int32_t kSearchError = 0x400;
inline constexpr int32_t kSearchId = 0x800;
inline constexpr int32_t kSearchAllFields = 4095;

// Listing modes of ExportRows.
inline constexpr int32_t kExportXml = 0;
inline constexpr int32_t kExportCsv = 1;

// Results: 0 success; -1 a row query or count failed; -8 the database is not open or a
// lookup, update or listing failed.
inline constexpr int32_t kSearchFailed = -1;
inline constexpr int32_t kSearchNotOpen = -8;

// What the search needs of the index object that owns the connection.
class CEmailStoreIndexAccess {
 public:
  virtual ~CEmailStoreIndexAccess() = default;
  // The lock every index operation takes (recursive).
  virtual CCriticalSection& GetIndexLock() = 0;
  // Called with the lock held: the connection, opened when needed; null when the database
  // cannot be opened.
  virtual CSQLDatabase* OpenForSearch() = 0;
  // Called with the lock held: commits the open write transaction, so that a query sees
  // every change made so far (and other processes do too). 0 or -8.
  virtual int32_t CommitTransaction() = 0;
  // Called with the lock held before an update: begins or reuses the write transaction.
  // 0 or -8.
  virtual int32_t BeginTransaction() = 0;
};

// The cursor of a row query; exists only when at least one row matched.
class CEmailStoreIndexResult {
 public:
  // Takes the lock holder (locked) and the executed statement, positioned on its first row.
  CEmailStoreIndexResult(std::unique_ptr<CSingleLock> lock,
                         std::unique_ptr<CSQLStatement> statement);
  // Finalises the statement, then releases the index lock.
  ~CEmailStoreIndexResult();
  CEmailStoreIndexResult(const CEmailStoreIndexResult&) = delete;
  CEmailStoreIndexResult& operator=(const CEmailStoreIndexResult&) = delete;

  // 0 when another row is current (the first call shows the first row), -1 at the end.
  int32_t Next();
  // The text of a result column of the current row (empty for NULL); 0, or -1 for a
  // column outside the result or without a current row.
  int32_t GetColumnText(int32_t column, CXStr& out);
  // The text of the computed columns "szSender", "szFrom" and "szRcpt" ("" when absent).
  const char* GetSender();
  const char* GetFrom();
  const char* GetRcpt();
  // Looks the column numbers up by name (once).
  void ResolveColumns();
  // ResolveColumns, then the szUID text of the current row ("" when absent).
  const char* Resolve();
  CSQLStatement& GetStatement() { return *statement; }

  // Column numbers, -1 until ResolveColumns (and for a column the result lacks).
  int32_t uidColumn = -1;
  int32_t flagsColumn = -1;
  int32_t idColumn = -1;  // szUID
  int32_t subjectColumn = -1;
  int32_t countryColumn = -1;
  int32_t senderColumn = -1;
  int32_t rcptColumn = -1;
  int32_t dateEmailColumn = -1;
  int32_t dateColumn = -1;
  int32_t matchColumn = -1;
  int32_t reasonColumn = -1;
  int32_t shortcodeColumn = -1;

 private:
  const char* TextOf(const char* name);

  // Released after the statement (members go in reverse order): the statement must be
  // finalised while the lock still keeps other threads off the connection.
  std::unique_ptr<CSingleLock> lock;
  std::unique_ptr<CSQLStatement> statement;
  bool firstRowPending = true;
  bool atEnd = false;
  bool resolved = false;
};

// The filter record of BuildFilterClause; every part is optional.
struct CEmailStoreSearchFilter {
  int64_t storeUid = 0;                 // > 0: tabEmailHeaders.uidStore=<uid>
  int32_t stateSelector = -1;           // see AddStateCondition
  const CXSZList* addresses = nullptr;  // recipient condition, mode 0
  const char* searchText = nullptr;     // free text, with textFlags
  int32_t textFlags = 0;
  int64_t beforeTime = -1;  // >= 0: tabEmailHeaders.lnDate<<time>
  int32_t rowCount = 0;     // LIMIT <firstRow>,<rowCount> when either is > 0
  int32_t firstRow = 0;
  const char* orderSpec = nullptr;  // order keys (AppendOrderKey)
  const char* emailId = nullptr;    // tabEmailHeaders.szUID='<id>'
  const CXSZList* ids = nullptr;    // tabEmailHeaders.szUID IN (...)
  const char* shortCode = nullptr;  // tabEmailHeaders.szShortcode='<code>'
  bool joinStores = false;          // tabStore joined (tabStore.uid=uidStore)
};

class CEmailStoreSearch {
 public:
  explicit CEmailStoreSearch(CEmailStoreIndexAccess& index) : index(index) {}

  // --- Row queries: 0 with a cursor (or none when nothing matched), -1 on error, -8 when
  // the database cannot be opened. ---------------------------------------------------
  int32_t QueryStore(int64_t storeUid, std::unique_ptr<CEmailStoreIndexResult>& cursor,
                     const char* id, const char* shortCode);
  int32_t QueryByUIDs(int64_t storeUid, const CXSZList& ids,
                      std::unique_ptr<CEmailStoreIndexResult>& cursor);
  int32_t Search(int64_t storeUid, int32_t stateSelector,
                 std::unique_ptr<CEmailStoreIndexResult>& cursor, const CXSZList* addresses,
                 int32_t rowCount, int32_t firstRow, const char* searchText, int32_t textFlags,
                 const char* orderSpec);
  // SELECT tabEmailHeaders.uid, tabEmailHeaders.szUID of the store's rows in the state.
  int32_t SelectPurgeBatch(int64_t storeUid, int32_t stateSelector,
                           std::unique_ptr<CEmailStoreIndexResult>& cursor);

  // --- Counts and lookups ---------------------------------------------------------------
  // 0 and the count; -1 on error.
  int32_t CountByState(int64_t storeUid, int32_t stateSelector, const CXSZList* addresses,
                       int64_t& count);
  // 0 and the key name of the store whose row holds the id; -8 otherwise.
  int32_t LookupStoreOfId(const char* id, CXStr& keyName);
  // 0 and the id of the first row with the short code (empty when none); -8 on error.
  int32_t FindByShortcode(const char* code, CXStr& id);
  // 0 with the id and the first recipient that matches the list (mode 1) of the row
  // with the index uid; -8 otherwise.
  int32_t FindIdForRecipients(int64_t indexUid, CXStr& id, const CXSZList* addresses,
                              CXStr& address);
  // The index uids in the list are replaced by the ids of the rows whose recipients match
  // the list (mode 0); 0 when at least one row matched, -8 otherwise.
  int32_t FilterIdsByRecipients(CXSZList& ids, const CXSZList* addresses);

  // --- Update ---------------------------------------------------------------------------
  // The store's active rows that match the filter become deleted (state 1) and, with a
  // target store uid > 0, move to that store; lnDateChanged stays. Inside the write
  // transaction. 0 or -8.
  int32_t MarkMatchingDeleted(int64_t storeUid, const char* searchText, int32_t textFlags,
                              int64_t beforeTime, const CXSZList* addresses,
                              int64_t targetStoreUid);

  // --- Listing ---------------------------------------------------------------------------
  // Appends the rows of the window [firstRow, firstRow + rowCount) of the running row
  // counter (firstRow -1 counts as 0, rowCount -1 means no end) as XML (mode 0) or CSV
  // (mode 1); the counter grows by the number of matching rows. 0, or -8 with nothing
  // appended.
  int32_t ExportRows(int64_t storeUid, int32_t mode, int32_t flags, CStr& out, int64_t& rowCounter,
                     const CXSZList* addresses, int32_t firstRow, int32_t rowCount,
                     const char* searchText, int32_t textFlags, const char* orderSpec);

  // --- Clause builders (public for the tests; each writes only program constants,
  // quoted values and numbers) --------------------------------------------------------------
  // The WHERE terms of the filter into the condition, joined with AND; `tables` gets
  // the tables the terms need besides tabEmailHeaders.
  static void BuildFilterClause(const CEmailStoreSearchFilter& filter, CSQLCondition& condition,
                                CXStr& tables);
  // The state selector's term; nothing for no condition.
  static void AddStateCondition(int32_t stateSelector, CSQLCondition& condition);
  // The recipient condition. Mode 0 (filters) selects each matching row once through an
  // IN sub-select; mode 1 (recipient lookups) joins tabRcptAddr so that the matching
  // address can be read. Nothing for a missing or empty list, and in mode 0 for a list
  // holding "*@*".
  static void BuildAddressListClause(int32_t mode, CXStr& tables, CSQLCondition& condition,
                                     const CXSZList* addresses);
  // The free-text condition (prefix, score and pattern forms).
  static void AddTextCondition(const char* searchText, int32_t textFlags, CSQLCondition& condition);
  // " AND (<table>.<column>='<v1>' OR ...)" over the values of a prefix form (split at
  // "+", "," and blanks; empty values dropped; nothing without values).
  static void BuildValueListClause(const CXStr& table, const CXStr& column, const char* values,
                                   bool lowerCase, CSQLCondition& condition);
  // The ORDER BY text of an order spec (without " ORDER BY "); empty when no key is known.
  // With `qualified` the keys name the expressions that tabEmailHeaders rows can be
  // sorted by before the computed columns exist.
  static void AppendOrderKey(const char* orderSpec, CXStr& out, bool qualified);
  // The select items of a row query (tabEmailHeaders.* and the three computed columns).
  static void AddSenderColumn(CXStr& select);
  static void AddFromColumn(CXStr& select);
  static void AddRcptColumn(CXStr& select);

 private:
  // Runs a row query under the lock; the cursor takes the lock when a row matched.
  int32_t RunRowQuery(const CEmailStoreSearchFilter& filter, bool withStoreColumns,
                      bool commitFirst, std::unique_ptr<CEmailStoreIndexResult>& cursor);
  // " FROM tabEmailHeaders", the tables and " WHERE " the filter's terms (when any).
  static void AppendFromFilter(const CEmailStoreSearchFilter& filter, CXStr& sql);
  // The SELECT text of a row query.
  static void BuildRowQuery(const CEmailStoreSearchFilter& filter, bool withStoreColumns,
                            CXStr& sql);
  // Runs a statement with a single first-row value under the lock already held.
  static int32_t RunFirstRow(CSQLDatabase& database, const CXStr& sql, CSQLStatement& statement);
  void AppendXmlRow(CSQLStatement& row, int32_t flags, CStr& out);
  static void AppendCsvRow(CSQLStatement& row, CStr& out);

  CEmailStoreIndexAccess& index;
};

#endif  // SHARED_STORES_EMAIL_STORE_SEARCH_H
