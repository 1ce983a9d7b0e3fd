// CEmailDateCounts: the exact number of e-mails whose date lies in a range, answered from a
// sorted copy of every e-mail's date held in memory, so that the total of a date search
// over a large archive costs two binary searches instead of a count of the range's entries
// of the date index (a month of a large archive is well over a hundred thousand).
//
// Interface:
//   Count(database, low, high, mayBuild) -> the e-mails with low < date < high (low 0: no
//     lower bound), or -1 when the copy is not current; the caller then counts in SQL.
//     mayBuild: the caller reads in a transaction of its own (no writer's transaction is
//     open on the connection), so that the copy may be made from what it reads.
//   Clear(): forgets the copy (the connection is closing).
//
// Currency: the copy is current while the connection has changed no row since it was made
// (sqlite3_total_changes) and no other connection has committed (PRAGMA data_version), on
// the same connection. A stale copy is made again only when the database was quiet since
// the caller's last count (the same state twice), so that a running ingest, which changes
// rows between searches, keeps the SQL count instead of paying a pass over every date for
// each search. Only integer dates are held; a database with another kind of date value
// keeps the SQL count.
//
// Concurrency: none of its own; the index's lock guards it with the connection.
#ifndef ARCHIVEINDEX_INDEXES_EMAIL_DATE_COUNTS_H
#define ARCHIVEINDEX_INDEXES_EMAIL_DATE_COUNTS_H

#include <cstdint>
#include <vector>

class CSQLDatabase;

class CEmailDateCounts {
 public:
  int64_t Count(CSQLDatabase& database, int64_t low, int64_t high, bool mayBuild);
  void Clear();

 private:
  struct State {
    const void* connection = nullptr;
    int64_t changes = -1;
    int64_t dataVersion = -1;
    bool operator==(const State&) const = default;
  };
  static State StateOf(CSQLDatabase& database);
  // Reads every date in order; false (and no copy) when one is not an integer.
  bool Build(CSQLDatabase& database);

  std::vector<int64_t> dates;  // ascending
  State built;                 // the state the copy was made in
  State lastSeen;              // the state at the last Count
  bool current = false;
};

#endif  // ARCHIVEINDEX_INDEXES_EMAIL_DATE_COUNTS_H
