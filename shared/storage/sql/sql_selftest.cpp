// SQLSelfTest (see sql_selftest.h).
#include "shared/storage/sql/sql_selftest.h"

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"

void SQLSelfTest() {
  CSQLTable table("test", nullptr);
  CSQLColumn column;
  column.DefineTyped(table, "test", "INTEGER", nullptr);
  CSQLStatement statement;
  statement.BeginSelect(false);
  statement.AddSelectAll(&table);
  statement.condition.AppendSQLBitmaskTerm(&table, &column, 1, 2, 0, 1799, true, false);
  statement.AppendFromWhere();
}
