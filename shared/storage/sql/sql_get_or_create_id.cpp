// CSQLDatabase::GetOrCreateId: the look-up-or-insert of the dictionary tables (a value
// column, an optional use count), answering the row's id.
//
// An empty value is stored as "_NA_" so that "no value" has one id of its own. The value
// is quoted into the SELECT and the INSERT (sql_value_quoting.h).
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"

namespace {

constexpr char kNoValue[] = "_NA_";

}  // namespace

int32_t CSQLDatabase::GetOrCreateId(const CSQLTable& table, const CSQLColumn& column,
                                    const char* value, int64_t& id, const CSQLColumn* countColumn,
                                    int32_t increment) {
  if (value == nullptr || value[0] == 0) value = kNoValue;
  CSQLStatement statement;
  statement.BuildSelectAllWhere(table, column, value);
  int32_t code = statement.Execute(this, false);
  if (code == kSQLRow) {
    id = statement.GetFirstColumnInt64();
    if (countColumn == nullptr) return kSQLRow;
    statement.BeginUpdate(table);
    statement.AppendSQLIncrement(*countColumn, increment);
    statement.condition.AppendSQLRowIdEquals(&table, id, true);
    statement.AppendWhere();
    return statement.Execute(this, false);
  }
  if (!IsSQLSuccess(code)) return code;
  statement.Clear();
  statement.BeginInsert(table);
  statement.AddValueText(column, value);
  if (countColumn != nullptr) statement.AddValueInt(*countColumn, increment);
  statement.BuildInsert();
  code = statement.Execute(this, false);
  if (IsSQLSuccess(code)) id = GetLastInsertRowId();
  return code;
}
