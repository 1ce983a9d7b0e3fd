// CSQLTable (see sql_table.h).
#include "shared/storage/sql/sql_table.h"

#include <cstring>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_trigger.h"

CSQLTable::CSQLTable(const char* name, CSQLTable* realTable) { Set(name, realTable); }

void CSQLTable::Set(const char* name, CSQLTable* realTable) {
  SetName(name, false);
  aliasOf = realTable;
}

// A null name is passed on with length 0, so strlen never sees a null pointer.
void CSQLTable::SetName(const char* name, bool isFullText) {
  SetName(name != nullptr ? static_cast<int32_t>(strlen(name)) : 0, name, isFullText);
}

// Naming a table starts its definition over: columns and triggers are removed, so set the name
// before adding them. The options and aliasOf are kept.
void CSQLTable::SetName(int32_t length, const char* bytes, bool isFullText) {
  SetBytes(length, bytes);
  isVirtual = isFullText ? 1 : 0;
  columns.RemoveAll();
  triggers.RemoveAll();
}

void CSQLTable::SetName(int32_t length, const char* bytes, CSQLTable* realTable, bool isFullText) {
  SetName(length, bytes, isFullText);
  aliasOf = realTable;
}

int32_t CSQLTable::AddColumn(CSQLColumn* column) {
  if (column == nullptr) return 0;
  const int32_t index = columns.count;
  // The position is the column's index in the list, and CSQLStatement::FieldText reads results by
  // it. Add columns in the order the table has them.
  column->position = index;
  columns.SetAt(-1, column);
  return index;
}

void CSQLTable::AddTrigger(CSQLTrigger* trigger) {
  if (trigger != nullptr) triggers.SetAt(-1, trigger);
}

// Adds one table constraint per call, with a leading comma so it can follow earlier definitions.
// Null columns after the first are skipped: a, null, c with REPLACE gives ", UNIQUE (a,c) ON
// CONFLICT REPLACE".
void CSQLTable::AppendUnique(const CXStr* column1, const CXStr* column2, const CXStr* column3,
                             const CXStr* column4, const char* conflictAction) {
  if (column1 == nullptr) return;
  options.Append(", UNIQUE (");
  options.AppendStr(*column1);
  for (const CXStr* column : {column2, column3, column4}) {
    if (column == nullptr) continue;
    options.AppendChar(',');
    options.AppendStr(*column);
  }
  options.AppendChar(')');
  if (conflictAction != nullptr && conflictAction[0] != 0) {
    options.Append(" ON CONFLICT ");
    options.Append(conflictAction);
  }
}
