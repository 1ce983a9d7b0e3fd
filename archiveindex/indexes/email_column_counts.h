// CEmailColumnCounts: the exact number of e-mails whose value of one integer column of
// tabEmail lies in a range, answered from a sorted copy of that column held in memory, so
// that the total of a date or sender search over a large archive costs two binary searches
// instead of a count of the matching entries of the column's index (a month, or a busy
// sender, of a large archive is many ten thousand).
//
// Interface:
//   CEmailColumnCounts(column)     the column's name in tabEmail (a constant of the caller);
//   Count(database, low, high, mayBuild) -> the e-mails with low < value < high (low
//     nullopt: no lower bound), or -1 when the copy is not current; the caller then counts
//     in SQL. mayBuild: the caller reads in a transaction of its own (no writer's
//     transaction is open on the connection), so that the copy may be made from what it
//     reads.
//   Clear(): forgets the copy (the connection is closing).
//
// Currency: the copy is current while the connection has changed no row since it was made
// (sqlite3_total_changes) and no other connection has committed (PRAGMA data_version), on
// the same connection. A stale copy is made again only when the database was quiet since
// the caller's last count (the same state twice), so that a running ingest, which changes
// rows between searches, keeps the SQL count instead of paying a pass over every value for
// each search. Only integer values are held (NULLs match no range); a column holding
// another kind of value keeps the SQL count.
//
// Concurrency: none of its own; the index's lock guards it with the connection.
#ifndef ARCHIVEINDEX_INDEXES_EMAIL_COLUMN_COUNTS_H
#define ARCHIVEINDEX_INDEXES_EMAIL_COLUMN_COUNTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSQLDatabase;

class CEmailColumnCounts {
 public:
  explicit CEmailColumnCounts(const char* column) : column(column) {}
  int64_t Count(CSQLDatabase& database, std::optional<int64_t> low, int64_t high, bool mayBuild);
  void Clear();

 private:
  struct State {
    const void* connection = nullptr;
    int64_t changes = -1;
    int64_t dataVersion = -1;
    bool operator==(const State&) const = default;
  };
  static State StateOf(CSQLDatabase& database);
  // Reads every value in order; false (and no copy) when one is not an integer.
  bool Build(CSQLDatabase& database);

  const std::string column;
  std::vector<int64_t> values;  // ascending
  State built;                  // the state the copy was made in
  State lastSeen;               // the state at the last Count
  bool current = false;
};

#endif  // ARCHIVEINDEX_INDEXES_EMAIL_COLUMN_COUNTS_H
