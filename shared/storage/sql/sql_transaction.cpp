// CSQLTransaction: begin, commit, roll back and restart one transaction.
#include "shared/storage/sql/sql_transaction.h"

#include "shared/storage/sql/sql_database.h"

// The guard wraps Begin, Commit and Rollback of a CSQLDatabase. A successful Begin, here or in
// Restart, sets active, and the destructor relies on that flag through RollbackIfActive. Once a
// failed Commit or Restart has nulled the connection, later calls return without reaching the
// database.
CSQLTransaction::CSQLTransaction(CSQLDatabase* connection, int32_t kind)
    : kind(kind), connection(connection) {
  if (connection != nullptr) active = IsSQLSuccess(connection->Begin(kind)) ? 1 : 0;
}

CSQLTransaction::~CSQLTransaction() { RollbackIfActive(); }

int32_t CSQLTransaction::Commit() {
  if (connection == nullptr) return kSQLError;
  const int32_t code = connection->Commit();
  if (!IsSQLSuccess(code)) {
    // SQLite can keep a transaction open when COMMIT fails, for example on a busy database. It
    // must end here, because the destructor cannot do it once the connection is null.
    connection->Rollback();
    connection = nullptr;
  }
  active = 0;
  return code;
}

int32_t CSQLTransaction::Rollback() {
  if (connection == nullptr) return kSQLError;
  int32_t code = connection->Rollback();
  if (!IsSQLSuccess(code)) code = connection->Rollback();
  active = 0;
  return code;
}

int32_t CSQLTransaction::RollbackIfActive() {
  if (!active || connection == nullptr) return kSQLOk;
  return Rollback();
}

int32_t CSQLTransaction::Restart() {
  if (connection == nullptr) return kSQLError;
  const int32_t code = connection->Begin(kind);
  if (IsSQLSuccess(code)) {
    active = 1;
  } else {
    connection = nullptr;
  }
  return code;
}
