// The e-mails of a date range counted from a sorted copy of the dates (see
// email_date_counts.h).
#include "archiveindex/indexes/email_date_counts.h"

#include <sqlite3.h>

#include <algorithm>

#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/storage/sql/sql_statement.h"

// Keeps the integer dates of tabEmail in an ascending vector and counts a range as the distance
// between two iterators. Count reloads the vector through Build when its StateOf snapshot differs
// from the built one, provided the previous snapshot was the same.
CEmailDateCounts::State CEmailDateCounts::StateOf(CSQLDatabase& database) {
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

int64_t CEmailDateCounts::Count(CSQLDatabase& database, int64_t low, int64_t high, bool mayBuild) {
  const State now = StateOf(database);
  if (now.connection == nullptr) return -1;
  const bool quiet = now == lastSeen;
  lastSeen = now;
  if (!(current && now == built)) {
    // Dropped before Build empties the vector, so a failed pass cannot leave an empty copy that
    // answers 0.
    current = false;
    if (!mayBuild || !quiet || !Build(database)) return -1;
    built = now;
    current = true;
  }
  // A low of zero or less starts at the first date: with -5, 0, 100, low 0 and high 50 give 2.
  const auto first = low > 0 ? std::upper_bound(dates.begin(), dates.end(), low) : dates.begin();
  const auto end = std::lower_bound(dates.begin(), dates.end(), high);
  // When low and high are both 20 and one date is 20, end lies before first, hence the 0.
  return end > first ? end - first : 0;
}

bool CEmailDateCounts::Build(CSQLDatabase& database) {
  dates.clear();
  sqlite3_stmt* rows = nullptr;
  constexpr char kDates[] =
      "SELECT lnDateEmail FROM tabEmail WHERE lnDateEmail IS NOT NULL ORDER BY lnDateEmail";
  if (database.Prepare(static_cast<int32_t>(sizeof kDates - 1), kDates, &rows) != kSQLOk) {
    return false;
  }
  int code = SQLITE_ROW;
  while ((code = sqlite3_step(rows)) == SQLITE_ROW && sqlite3_column_type(rows, 0) == SQLITE_INTEGER) {
    dates.push_back(sqlite3_column_int64(rows, 0));
  }
  sqlite3_finalize(rows);
  if (code == SQLITE_DONE) return true;
  dates.clear();
  dates.shrink_to_fit();
  return false;
}

void CEmailDateCounts::Clear() {
  dates.clear();
  dates.shrink_to_fit();
  current = false;
  built = State();
  // With the null connection back in lastSeen, the first Count afterwards is not quiet and cannot
  // build.
  lastSeen = State();
}
