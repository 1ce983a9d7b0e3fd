// The result codes of the SQL layer: SQLite's own codes, passed up unchanged.
//
// Interface: kSQLOk, kSQLError, kSQLLocked, kSQLMisuse, kSQLRow, kSQLDone and
// IsSQLSuccess(code).
//
// Three codes count as success everywhere in this layer and above it: 0 (SQLITE_OK), 100
// (SQLITE_ROW) and 101 (SQLITE_DONE). Callers test with IsSQLSuccess, never for 0 alone.
// The values are SQLite's and are repeated here so that callers need not include the
// engine's header to name them.
#ifndef SHARED_STORAGE_SQL_SQL_RESULT_CODES_H
#define SHARED_STORAGE_SQL_SQL_RESULT_CODES_H

#include <cstdint>

inline constexpr int32_t kSQLOk = 0;
inline constexpr int32_t kSQLError = 1;    // also: the connection is not open
inline constexpr int32_t kSQLLocked = 6;   // a table is locked by another connection
inline constexpr int32_t kSQLMisuse = 21;  // refused by this layer as unsafe or unsupported
inline constexpr int32_t kSQLRow = 100;
inline constexpr int32_t kSQLDone = 101;

inline bool IsSQLSuccess(int32_t code) {
  return code == kSQLOk || code == kSQLRow || code == kSQLDone;
}

#endif  // SHARED_STORAGE_SQL_SQL_RESULT_CODES_H
