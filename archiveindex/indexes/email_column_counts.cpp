// The e-mails of a range of a column's values counted from a sorted copy of the column
// (see email_column_counts.h).
#include "archiveindex/indexes/email_column_counts.h"

#include <sqlite3.h>

#include <algorithm>

#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/storage/sql/sql_statement.h"

// Answers range counts by binary search in a sorted vector loaded from SQL. Count takes a snapshot
// through StateOf, compares it with the one the vector was built in and the one seen last, and
// calls Build when that is allowed. A failed snapshot keeps a null connection, which Count turns
// into -1 before it touches lastSeen.
CEmailColumnCounts::State CEmailColumnCounts::StateOf(CSQLDatabase& database) {
  State state;
  sqlite3* handle = database.GetHandle();
  if (handle == nullptr) return state;
  CSQLStatement version;
  version.SetText("PRAGMA data_version");
  if (version.Execute(&database, true) != kSQLRow) return state;
  state.connection = handle;
  state.changes = sqlite3_total_changes64(handle);
  state.dataVersion = version.GetFirstColumnInt64();
  return state;
}

int64_t CEmailColumnCounts::Count(CSQLDatabase& database, std::optional<int64_t> low, int64_t high,
                                  bool mayBuild) {
  const State now = StateOf(database);
  if (now.connection == nullptr) return -1;
  const bool quiet = now == lastSeen;
  // Recorded even when this call ends in -1: the first call after Clear gives -1, the second in
  // the same state may build.
  lastSeen = now;
  if (!(current && now == built)) {
    current = false;
    if (!mayBuild || !quiet || !Build(database)) return -1;
    built = now;
    current = true;
  }
  // Both bounds are exclusive: in 10, 20, 20, 30 with low 10 and high 30, first is index 1 and end
  // index 3, giving 2.
  const auto first = low ? std::upper_bound(values.begin(), values.end(), *low) : values.begin();
  const auto end = std::lower_bound(values.begin(), values.end(), high);
  return end > first ? end - first : 0;
}

bool CEmailColumnCounts::Build(CSQLDatabase& database) {
  values.clear();
  sqlite3_stmt* rows = nullptr;
  const std::string text = "SELECT " + column + " FROM tabEmail WHERE " + column +
                           " IS NOT NULL ORDER BY " + column;
  if (database.Prepare(static_cast<int32_t>(text.size()), text.c_str(), &rows) != kSQLOk) {
    return false;
  }
  int code = SQLITE_ROW;
  while ((code = sqlite3_step(rows)) == SQLITE_ROW && sqlite3_column_type(rows, 0) == SQLITE_INTEGER) {
    values.push_back(sqlite3_column_int64(rows, 0));
  }
  sqlite3_finalize(rows);
  // A value that is not an integer stops the loop with code still SQLITE_ROW, so only a complete
  // pass is accepted.
  if (code == SQLITE_DONE) return true;
  values.clear();
  values.shrink_to_fit();
  return false;
}

void CEmailColumnCounts::Clear() {
  values.clear();
  values.shrink_to_fit();
  current = false;
  built = State();
  lastSeen = State();
}
