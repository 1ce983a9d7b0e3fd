// CUserStatement: one statement of the user database made of a constant SQL text and
// values bound in order (the "?" placeholders), so that no value from outside is ever
// written into SQL text.
//
// Interface: construction (connection, text: prepares), Text / Int64 / Null (bind the next
// placeholder), Run (steps once: 100 row, 101 done, else the engine's code), Changes,
// Again (clears the values, so that the prepared statement runs again with new ones).
#ifndef SHARED_USERS_USER_STATEMENT_H
#define SHARED_USERS_USER_STATEMENT_H

#include <cstdint>

#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"

class CUserStatement : public CSQLStatement {
 public:
  CUserStatement(CSQLDatabase& connection, const char* sql) : connection(connection) {
    SetText(sql);
    prepared = connection.IsOpen() ? Prepare(&connection, false) : kSQLError;
  }
  CUserStatement& Text(const char* text) {
    if (prepared == kSQLOk && bound == kSQLOk) bound = BindText(next, text != nullptr ? text : "");
    next++;
    return *this;
  }
  CUserStatement& Int64(int64_t value) {
    if (prepared == kSQLOk && bound == kSQLOk) bound = BindInt64(next, value);
    next++;
    return *this;
  }
  CUserStatement& Null() {
    if (prepared == kSQLOk && bound == kSQLOk) bound = BindText(next, nullptr);
    next++;
    return *this;
  }
  int32_t Run() {
    if (prepared != kSQLOk) return prepared;
    if (bound != kSQLOk) return bound;
    return Execute(&connection, false);
  }
  int32_t Changes() { return connection.GetChanges(); }
  CUserStatement& Again() {
    if (prepared == kSQLOk) bound = BindReset();
    next = 1;
    return *this;
  }

 private:
  CSQLDatabase& connection;
  int32_t prepared = kSQLOk;
  int32_t bound = kSQLOk;
  int32_t next = 1;
};

#endif  // SHARED_USERS_USER_STATEMENT_H
