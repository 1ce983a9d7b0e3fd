// SQLSelfTest (see sql_selftest.h).
#include "shared/storage/sql/sql_selftest.h"

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"

namespace {

// Every value with bit 2 set and no bit outside the mask 1799.
constexpr const char kSelfTestSelect[] =
    "SELECT test.* FROM test WHERE test.test IN (2,3,6,7,258,259,262,263,514,515,518,519,770,"
    "771,774,775,1026,1027,1030,1031,1282,1283,1286,1287,1538,1539,1542,1543,1794,1795,1798,"
    "1799)";

}  // namespace

// Builds a bitmask SELECT in memory and reports whether it equals the expected text. Mask 1799 is
// 1024+512+256+4+2+1; with the 2 bit fixed, the other five bits vary freely, which gives the 32
// values in the IN list.
bool SQLSelfTest() {
  CSQLTable table("test", nullptr);
  CSQLColumn column;
  column.DefineTyped(table, "test", "INTEGER", nullptr);
  CSQLStatement statement;
  statement.BeginSelect(false);
  statement.AddSelectAll(&table);
  statement.condition.AppendSQLBitmaskTerm(&table, &column, 1, 2, 0, 1799, true, false);
  statement.AppendFromWhere();
  return statement.Compare(kSelfTestSelect) == 0;
}
