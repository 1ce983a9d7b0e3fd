// CSQLRow (see sql_row.h).
#include "shared/storage/sql/sql_row.h"

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/sql_value_quoting.h"

void CSQLRow::Set(CSQLTable* rowTable, CSQLColumn* key, const CXStr* value) {
  table = rowTable;
  keyColumn = key;
  if (value != nullptr) keyValue.Assign(*value);
}

void CSQLRow::SetInt64Key(CSQLTable* rowTable, CSQLColumn* key, int64_t value) {
  table = rowTable;
  keyColumn = key;
  if (value != 0) {
    // AppendInt64 adds to the end, so the old key has to go first: 42 set after 7 would otherwise
    // read 742.
    keyValue.Empty();
    keyValue.AppendInt64(value);
  }
}

void CSQLRow::AddValue(CSQLColumn* column, const char* text, bool isLookup) {
  if (column == nullptr) return;
  // The three lists stay in step: a value that cannot be stored drops its column too.
  const int32_t index = values.AddCopy(text != nullptr ? text : "");
  if (index < 0) return;
  // The column is appended first and the mark is set only if that worked. If either fails, the
  // value just added is removed again, so that one index keeps naming the same pair in all lists.
  if (columns.SetAt(-1, column) < 0 || lookups.SetAtGrow(index, isLookup ? 1 : 0) == nullptr) {
    values.DeleteAt(index);
    // The column is present only if setting the mark was the step that failed, hence the check of
    // the count.
    if (columns.count > index) columns.RemoveAt(index);
  }
}

void CSQLRow::AddText(CSQLColumn* column, const char* text) { AddValue(column, text, false); }

void CSQLRow::AddInt(CSQLColumn* column, int32_t value) { AddInt64(column, value); }

// The number is stored as text and later written as a quoted literal, so -1 becomes '-1'. SQLite
// turns it back into a number when the column has integer affinity.
void CSQLRow::AddInt64(CSQLColumn* column, int64_t value) {
  CXStr text;
  text.AppendInt64(value);
  AddValue(column, text.GetTextOrEmpty(), false);
}

void CSQLRow::AddLookup(CSQLColumn* column, const CXStr& selectColumn, const CXStr& lookupTable,
                        const CXStr& whereColumn, const char* value) {
  // The subquery is finished here, with its value quoted, because AppendValue later writes marked
  // entries exactly as they stand.
  CXStr lookup("(SELECT ");
  lookup.AppendStr(selectColumn);
  lookup.Append(" FROM ");
  lookup.AppendStr(lookupTable);
  lookup.Append(" WHERE ");
  lookup.AppendStr(whereColumn);
  lookup.AppendChar('=');
  AppendSQLValue(lookup, value != nullptr ? value : "");
  lookup.AppendChar(')');
  AddValue(column, lookup.GetTextOrEmpty(), true);
}

void CSQLRow::AppendValue(CXStr& out, int32_t index) const {
  const char* text = values.GetAt(index);
  // An index beyond the marks counts as an ordinary value and is quoted.
  if (index < lookups.count && lookups.items[index] != 0) {
    out.Append(text);
  } else {
    AppendSQLValue(out, text != nullptr ? text : "");
  }
}

void CSQLRow::BuildUpsert(CSQLStatement& statement) {
  // Clearing comes before the checks, so a reused statement never keeps its old text when the row
  // has nothing to write.
  statement.Clear();
  const int32_t count = values.GetCount();
  if (table == nullptr || count == 0) return;
  if (keyColumn != nullptr) {
    statement.Append("UPDATE ");
    statement.AppendStr(*table);
    statement.Append(" SET ");
    for (int32_t index = 0; index < count; index++) {
      if (index > 0) statement.AppendChar(',');
      statement.AppendStr(*columns.items[index]);
      statement.AppendChar('=');
      AppendValue(statement, index);
    }
    // The key term is added to the row's own condition, together with the terms the caller put
    // there, and it remains there after the call.
    condition.AppendSQLEqualsText(table, keyColumn, keyValue.GetTextOrEmpty(), true, false);
    statement.Append(" WHERE ");
    statement.AppendStr(condition);
    return;
  }
  statement.Append("INSERT INTO ");
  statement.AppendStr(*table);
  statement.Append(" (");
  for (int32_t index = 0; index < count; index++) {
    if (index > 0) statement.AppendChar(',');
    statement.AppendStr(*columns.items[index]);
  }
  statement.Append(") VALUES(");
  for (int32_t index = 0; index < count; index++) {
    if (index > 0) statement.AppendChar(',');
    AppendValue(statement, index);
  }
  // The INSERT ends with a semicolon, while the UPDATE above ends with its condition.
  statement.Append(");\n");
}
