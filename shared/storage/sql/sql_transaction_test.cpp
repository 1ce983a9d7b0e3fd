// Tests of CSQLTransaction: commit, rollback, the roll-back of a guard left active, and
// failures that make the guard give up its connection.
#include "shared/storage/sql/sql_transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/testing/sql_test_folder.h"

namespace {

// Runs the guard against a real SQLite database that SetUp opens with one empty table t. The
// results are checked from outside the guard: RowCount shows which inserts survived, and
// InTransaction asks SQLite whether a transaction is still open. The inner braces matter, because
// the guard's destructor runs at the closing brace, before the final checks.
class SqlTransactionTest : public SqlTestFolder {
 protected:
  void SetUp() override {
    SqlTestFolder::SetUp();
    ASSERT_EQ(database.OpenOrCreate(DatabasePath().c_str()), kSQLOk);
    ASSERT_EQ(database.ExecuteText("CREATE TABLE t (a);"), kSQLDone);
  }
  int RowCount() {
    CSQLStatement count;
    count.SetText("SELECT count(*) FROM t;");
    // -1 keeps a failed query apart from a real count of 0, which the rollback test expects.
    return count.Execute(&database, false) == kSQLRow ? count.GetColumnInt(0) : -1;
  }
  // SQLite turns autocommit off at BEGIN and on again when the transaction ends.
  bool InTransaction() { return sqlite3_get_autocommit(database.GetHandle()) == 0; }

  CSQLDatabase database;
};

TEST_F(SqlTransactionTest, CommitKeepsAndRollbackUndoes) {
  {
    CSQLTransaction transaction(&database, kSQLBeginImmediate);
    EXPECT_TRUE(transaction.IsActive());
    ASSERT_EQ(database.ExecuteText("INSERT INTO t VALUES (1);"), kSQLDone);
    EXPECT_EQ(transaction.Commit(), kSQLDone);
    EXPECT_FALSE(transaction.IsActive());
  }
  {
    CSQLTransaction transaction(&database, kSQLBeginPlain);
    ASSERT_EQ(database.ExecuteText("INSERT INTO t VALUES (2);"), kSQLDone);
    EXPECT_EQ(transaction.Rollback(), kSQLDone);
    // Rollback keeps the connection, so the same guard can begin again with its stored kind.
    EXPECT_EQ(transaction.Restart(), kSQLDone);
    EXPECT_TRUE(transaction.IsActive());
    ASSERT_EQ(database.ExecuteText("INSERT INTO t VALUES (3);"), kSQLDone);
    EXPECT_EQ(transaction.Commit(), kSQLDone);
  }
  // Rows 1 and 3 were committed; row 2 was rolled back.
  EXPECT_EQ(RowCount(), 2);
  EXPECT_FALSE(InTransaction());
}

TEST_F(SqlTransactionTest, GuardLeftActiveRollsBackWhenItGoes) {
  {
    CSQLTransaction transaction(&database, kSQLBeginExclusive);
    ASSERT_EQ(database.ExecuteText("INSERT INTO t VALUES (1);"), kSQLDone);
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(SqlTransactionTest, FailedBeginLeavesTheGuardInactiveAndFailedRestartDropsIt) {
  ASSERT_EQ(database.Begin(kSQLBeginPlain), kSQLDone);
  {
    CSQLTransaction nested(&database, kSQLBeginPlain);
    // SQLite refuses a BEGIN inside a transaction, so active stays 0. The guard still has its
    // connection, which lets Restart try once more.
    EXPECT_FALSE(nested.IsActive());
    EXPECT_EQ(nested.Restart(), kSQLError);
    EXPECT_EQ(nested.GetConnection(), nullptr);
    // Commit returns on the null connection before reaching the database, so it cannot end the
    // outer transaction.
    EXPECT_EQ(nested.Commit(), kSQLError);
  }
  EXPECT_TRUE(InTransaction());  // the outer transaction was not touched
  EXPECT_EQ(database.Rollback(), kSQLDone);

  CSQLTransaction closed(nullptr, kSQLBeginPlain);
  EXPECT_EQ(closed.Rollback(), kSQLError);
}

}  // namespace
