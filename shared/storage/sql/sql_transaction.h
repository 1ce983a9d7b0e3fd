// CSQLTransaction: a guard over one transaction on a CSQLDatabase.
//
// Interface: CSQLTransaction(connection, kind) begins; Commit, Rollback, RollbackIfActive,
// Restart; IsActive. The destructor rolls back a transaction still active, so that an
// early return never leaves the connection inside a transaction that every later BEGIN
// would trip over.
//
// A failed Commit rolls back and drops the connection (the guard then does nothing more);
// a failed Restart drops it too. Operations without a connection answer 1.
#ifndef SHARED_STORAGE_SQL_SQL_TRANSACTION_H
#define SHARED_STORAGE_SQL_SQL_TRANSACTION_H

#include <cstdint>

class CSQLDatabase;

class CSQLTransaction {
 public:
  // kind as for CSQLDatabase::Begin.
  CSQLTransaction(CSQLDatabase* connection, int32_t kind);
  ~CSQLTransaction();
  CSQLTransaction(const CSQLTransaction&) = delete;
  CSQLTransaction& operator=(const CSQLTransaction&) = delete;

  int32_t Commit();
  int32_t Rollback();
  int32_t RollbackIfActive();
  int32_t Restart();
  bool IsActive() const { return active != 0; }
  CSQLDatabase* GetConnection() const { return connection; }

 private:
  int32_t kind;
  CSQLDatabase* connection;  // not owned; null after a failure that gave up on it
  uint8_t active = 0;
};

#endif  // SHARED_STORAGE_SQL_SQL_TRANSACTION_H
