// CSQLDatabase::CreateTable: creates or upgrades one table from its CSQLTable descriptor.
//
// Every text uses IF NOT EXISTS, so owners run it for every table after every open:
// existing tables, indexes and triggers stay as they are, and ALTER TABLE ADD COLUMN adds
// the columns that a database made by an older version lacks (the engine refuses the
// ones that exist; those refusals are expected and not traced). A changed index or
// trigger therefore needs a new name.
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/sql_trigger.h"

namespace {

int32_t AddMissingColumns(CSQLDatabase& database, CSQLStatement& statement,
                          const CSQLTable& table) {
  for (int32_t index = 0; index < table.columns.count; index++) {
    const CSQLColumn& column = *table.columns.items[index];
    if (column.foreignColumn != nullptr) continue;
    statement.BuildAddColumn(table, column);
    statement.Execute(&database, true);
  }
  return kSQLDone;
}

int32_t CreateIndexes(CSQLDatabase& database, CSQLStatement& statement, const CSQLTable& table,
                      int32_t code) {
  for (int32_t index = 0; index < table.columns.count && IsSQLSuccess(code); index++) {
    const CSQLColumn& column = *table.columns.items[index];
    if (!column.HasIndex()) continue;
    statement.BuildCreateIndex(table, column, nullptr);
    statement.EndCreateIndex();
    code = statement.Execute(&database, false);
  }
  return code;
}

int32_t CreateTriggers(CSQLDatabase& database, CSQLStatement& statement, const CSQLTable& table,
                       int32_t code) {
  for (int32_t index = 0; index < table.triggers.count && IsSQLSuccess(code); index++) {
    const CSQLTrigger& trigger = *table.triggers.items[index];
    statement.BeginTrigger(table, trigger.event, trigger.timing, trigger.column,
                           trigger.when.GetTextOrEmpty());
    statement.AppendStatement(trigger.GetTextOrEmpty());
    statement.EndTrigger();
    code = statement.Execute(&database, false);
  }
  return code;
}

}  // namespace

int32_t CSQLDatabase::CreateTable(CSQLTable& table) {
  CSQLStatement statement;
  if (table.isVirtual != 0) {
    statement.BuildCreateVirtualTable(table);
    statement.tableOptions.Assign(table.options);
    statement.EndCreateVirtualTable();
    return statement.Execute(this, false);
  }
  statement.BuildCreateTable(table);
  if (table.options.GetLength() > 0) statement.tableOptions.Assign(table.options);
  statement.EndCreateTable();
  int32_t code = statement.Execute(this, false);
  if (!IsSQLSuccess(code)) return code;
  code = AddMissingColumns(*this, statement, table);
  code = CreateIndexes(*this, statement, table, code);
  return CreateTriggers(*this, statement, table, code);
}
