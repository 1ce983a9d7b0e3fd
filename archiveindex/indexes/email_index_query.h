// CEmailIndexQuery: one search of the e-mail index, or the description of one stored
// e-mail, as a single SQL statement over the index's database, and its reply XML.
//
// Interface:
//   CEmailIndexQuery(index)        borrows the index; start 0, length 25;
//   CEmailIndexQuery(index, reader) the same search over a connection of the caller's to the
//       index's database (opened on GetDatabasePath), which takes no index lock;
//   PrepareSearch(request, start, length, threshold, sort): the statement of a search
//       from the query variables "content", "subject", "date", "size", "sndr", "rcpt" and
//       "restrict" (all optional: without any the search lists every e-mail, paged); the
//       search words are read in NFC, and a word of a script written without spaces is
//       asked for as the phrase of the index's words of it (in one column, as those words
//       next to each other), a lone ideograph as the prefix of a pair;
//   PrepareGetEmail(uidData): the statement describing one stored e-mail, with its "to"
//       and "cc" recipients;
//   Execute(errorText, sqlErrorText) -> 0, or -1 with "Query failure" and the engine's
//       text; takes the index's lock and keeps it until the object goes;
//   WriteResults(out): "<results start=.. number=.. total=..>" CR LF and one
//       "<result .../>" per e-mail of the page (the caller closes the element);
//   WriteCurrentRow(out): the attributes of the current row only; nothing without one.
//   GetSql(): the statement's text (placeholders in place of the request's values).
//
// Plan: the filters select e-mail rows of tabEmail alone (address patterns become sets of
// address ids, the text a set of full-text rows), the page is cut by LIMIT and OFFSET,
// and only the e-mails of the page are joined with their addresses, subject, message id
// and recipients. A text search with other filters counts its matches in the same
// statement (it has found them all before its first row); a text search alone takes its
// page in the order of indexing straight from the full-text rows (in rowid order, which
// is the uid's) and counts them there; other searches count by a second statement over
// the same filters, and only when the page does not already tell the total (a date range
// alone or one sender alone from the index's sorted copy of that column,
// email_column_counts.h). A date or size
// range in the order of indexing, whose matches are dense, takes its page from the first
// e-mail rows in uid order when they hold it (bounded by the count), not from a sort of
// the whole range. Every value is a parameter, so the
// statement text repeats and the connection reuses its prepared form. Without a sort
// key the e-mails come in the order they were indexed; equal sort keys keep that order.
//
// Recipients: the "rcpt" and "restrict" patterns select recipient rows, not just e-mails:
// an e-mail is found through a recipient row that matches "rcpt" and matches "restrict"
// (or whose e-mail's envelope sender does), and the reply's "rcpt" attribute lists those
// rows only, so that a restricted user does not see the other (blind) recipients.
//
// Security: every text taken from the request (match text, address patterns) and every
// number is bound as a parameter. Attribute values are XML-escaped.
//
// Concurrency: the index's lock is held from the first statement until destruction, so
// that the indexer cannot change the rows under the reader; destroy the object promptly.
// A search over a reader connection of its own takes no lock: its read transaction sees the
// last commit, other searches run beside it, and the indexer's commit waits for it in SQLite
// (the busy wait); it leaves the index's counted column copies alone, which belong to the
// indexer's connection, and counts by statement.
// The connection is the indexer's: while it holds no transaction, the search's statements
// share one read transaction (ended before the lock goes), so that the database file is
// locked and checked once per search instead of once per statement; inside the indexer's
// open transaction they read in that.
#ifndef ARCHIVEINDEX_INDEXES_EMAIL_INDEX_QUERY_H
#define ARCHIVEINDEX_INDEXES_EMAIL_INDEX_QUERY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/sql/sql_statement.h"

class CEmailColumnCounts;
class CEmailIndex;
class CHTTPRequest;

inline constexpr char kQueryFailureText[] = "Query failure";

// Sort codes of the e-mail index beyond the base codes.
inline constexpr int32_t kSortSender = 4;
inline constexpr int32_t kSortRecipient = 5;
inline constexpr int32_t kSortSubject = 6;

class CEmailIndexQuery {
 public:
  explicit CEmailIndexQuery(CEmailIndex& index, CSQLDatabase* reader = nullptr);
  ~CEmailIndexQuery();
  CEmailIndexQuery(const CEmailIndexQuery&) = delete;
  CEmailIndexQuery& operator=(const CEmailIndexQuery&) = delete;

  void PrepareSearch(CHTTPRequest& request, int32_t start, int32_t length, int32_t threshold,
                     int32_t sort);
  void PrepareGetEmail(uint64_t uidData);
  int32_t Execute(CStr& errorText, CStr& sqlErrorText);
  void WriteResults(CStr& out);
  void WriteCurrentRow(CStr& out);
  bool HasRows() const { return hasRows; }
  const char* GetSql() const { return sql.c_str(); }

 private:
  struct Parameter {
    bool isText;
    std::string text;
    int64_t number;
  };
  // Each adds its parameter and answers its placeholder ("?N").
  std::string AddText(const std::string& text);
  std::string AddNumber(int64_t number);
  // The conditions of a search on tabEmail rows, kept in `conditions`.
  void AddTextMatch(CHTTPRequest& request);
  void AddNumericRange(CHTTPRequest& request, const char* variable, const char* column,
                       bool isDate);
  // The lower-cased, sorted, unique patterns of a variable, as placeholders.
  std::vector<std::string> AddPatterns(CHTTPRequest& request, const char* variable);
  // The sender, recipient and restrict filters; answers the condition on the recipient
  // rows (of "a", the address row) that the reply's recipient list keeps.
  std::string AddAddressFilters(CHTTPRequest& request);
  // The one address row the patterns (placeholders of the last parameters) match; 0 when
  // they match none or several.
  int64_t SoleAddressId(const std::vector<std::string>& placeholders);
  // Takes the index's lock (once) and, when the connection is in no transaction, begins
  // the read transaction the search's statements share.
  void HoldIndex();
  // Prepares the text on the index's database and binds the first `count` parameters.
  int32_t PrepareBound(CSQLStatement& target, const std::string& text, size_t count);
  // The total of the current search: the matches counted by the count statement (once).
  int64_t CountMatches();
  // The search's statement for the e-mail rows that meet `where` (" WHERE ...").
  std::string PageStatement(const std::string& where) const;
  // A range search in uid order: its page read from the first e-mail rows in uid order
  // when they hold it, instead of a sort of every match (same page, same order).
  void ScanInUidOrderWhenCheaper();
  // A text search alone in uid order: its page's e-mails and its total from one pass over
  // the full-text rows (the page statement stays when that pass fails).
  void CutPageFromTextRows();

  CEmailIndex& index;
  CSQLDatabase& database;  // the index's connection, or the reader
  const bool ownReader;
  int32_t batchStart = 0;
  int32_t batchLength = 25;
  bool hasRows = false;
  bool describesOne = false;
  bool hasTextMatch = false;
  std::string textMatch;  // the full-text rows a text search matches, as a statement
  std::string textPage;   // the same rows as "uid", for a page cut from them directly
  bool pageFromText = false;  // the page is cut from the full-text rows alone
  bool totalInPage = false;  // the page statement's last column is the total
  int32_t lastStep = 0;
  std::vector<std::string> conditions;
  // The conditions with the ranges on plain column values, which no index serves.
  std::vector<std::string> scanConditions;
  bool scansInUidOrder = false;
  int64_t knownTotal = -1;  // the count, once made
  // A date range (low < date < high, no lower bound when low is 0) and the one sender's
  // address id (0: none, or several), as found in the request.
  bool hasDateRange = false;
  int64_t dateLow = 0;
  int64_t dateHigh = 0;
  int64_t soleSender = 0;
  // A search by a date range alone or one sender alone counts from the index's sorted
  // copy of that column, when it is current: the values with low < value < high.
  CEmailColumnCounts* countedColumn = nullptr;
  std::optional<int64_t> countedLow;
  int64_t countedHigh = 0;
  std::string recipientsColumn;
  std::string sortKey;
  std::string direction;
  std::string limitPlaceholder;
  std::string offsetPlaceholder;
  std::string sql;
  std::string countSql;
  std::vector<Parameter> params;
  std::unique_ptr<CSQLStatement> statement;
  std::unique_ptr<CSingleLock> readLock;
  bool ownsReadTransaction = false;  // this search began the open transaction
};

#endif  // ARCHIVEINDEX_INDEXES_EMAIL_INDEX_QUERY_H
