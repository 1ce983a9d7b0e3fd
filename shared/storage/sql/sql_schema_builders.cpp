// The CREATE TABLE, CREATE INDEX, ALTER TABLE and CREATE TRIGGER builders of
// CSQLStatement, used by CSQLDatabase::CreateTable (declared in sql_statement_builders.inc).
#include <cstring>

#include "shared/storage/sql/sql_builder_parts.h"
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"
#include "shared/storage/sql/sql_trigger.h"

namespace {

// The one type whose index is built case-insensitively, as its column compares.
constexpr char kNoCaseIndexType[] = "VARCHAR(45) COLLATE NOCASE";

void AppendDoubleQuoted(CXStr& out, const CXStr& name) {
  out.AppendChar('"');
  out.AppendStr(name);
  out.AppendChar('"');
}

// SQLite can use an index for a comparison only if both have the same collation, so the index
// repeats the NOCASE of such a column. The type text must agree exactly, including case and
// spacing.
void AppendIndexColumn(CXStr& out, const CSQLColumn& column) {
  AppendDoubleQuoted(out, column);
  if (strcmp(column.GetSQLType(), kNoCaseIndexType) == 0) out.Append(" COLLATE NOCASE");
  out.AppendChar(',');
}

// Removes the comma that the list builders leave behind the last entry; the text must not be
// empty.
void DropLastChar(CXStr& text) { text.KeepMid(0, text.GetLength() - 1); }

}  // namespace

// Writes the statement up to its last column and leaves it open with a trailing comma, so that
// more definitions can be appended before EndCreateTable closes it.
void CSQLStatement::BuildCreateTable(const CSQLTable& table) {
  Clear();
  Append("CREATE TABLE IF NOT EXISTS ");
  AppendStr(table);
  Append(" (");
  int32_t primaryKeys = 0;
  for (int32_t index = 0; index < table.columns.count; index++) {
    // SQLite accepts PRIMARY KEY on only one column definition. A single key column therefore
    // keeps its own constraint, while two or more are collected in one PRIMARY KEY(...) entry
    // after the columns.
    if (table.columns.items[index]->IsPrimaryKey()) primaryKeys++;
  }
  for (int32_t index = 0; index < table.columns.count; index++) {
    const CSQLColumn& column = *table.columns.items[index];
    // False leaves out the key column's whole constraint text, not just the words PRIMARY KEY.
    AppendColumnDefinition(column, !(column.IsPrimaryKey() && primaryKeys > 1));
  }
  if (primaryKeys < 2) return;
  Append("PRIMARY KEY(");
  for (int32_t index = 0; index < table.columns.count; index++) {
    const CSQLColumn& column = *table.columns.items[index];
    if (!column.IsPrimaryKey()) continue;
    AppendStr(column);
    Append(", ");
  }
  // Cuts the two characters of the last ", ", so that the columns a and b give PRIMARY KEY(a, b),
  // with the outer comma left for EndCreateTable.
  KeepMid(0, GetLength() - 2);
  Append("),");
}

void CSQLStatement::AppendColumnDefinition(const CSQLColumn& column, bool includeConstraint) {
  AppendStr(column);
  AppendChar(' ');
  Append(column.GetSQLType());
  if (column.constraint.GetLength() > 0) {
    AppendChar(' ');
    // A constraint beginning with INDEX is not written, as it is no valid part of a column
    // definition.
    if (includeConstraint && strncmp(column.constraint.GetTextOrEmpty(), "INDEX", 5) != 0) {
      AppendStr(column.constraint);
    }
  }
  AppendChar(',');
  // Foreign keys are gathered in a separate text because SQL wants table constraints after all
  // column definitions; EndCreateTable adds them. Both the table and the column must be set.
  if (column.foreignTable != nullptr && column.foreignColumn != nullptr) {
    foreignKeys.Append("FOREIGN KEY(");
    foreignKeys.AppendStr(column);
    foreignKeys.Append(") REFERENCES ");
    foreignKeys.AppendStr(*column.foreignTable);
    foreignKeys.AppendChar('(');
    foreignKeys.AppendStr(*column.foreignColumn);
    foreignKeys.Append("),");
  }
}

void CSQLStatement::AppendColumnDefinitionText(const CXStr& column, const char* type,
                                               const char* constraintText) {
  AppendStr(column);
  AppendChar(' ');
  Append(type);
  if (constraintText != nullptr && constraintText[0] != 0) {
    AppendChar(' ');
    Append(constraintText);
  }
  AppendChar(',');
}

// The reference always points to a column called uid in the other table.
void CSQLStatement::AppendColumnDefinitionRefUid(const CXStr& column, const char* type,
                                                 const CXStr& referencedTable,
                                                 const char* constraintText) {
  AppendStr(column);
  AppendChar(' ');
  Append(type);
  AppendChar(' ');
  Append(constraintText);
  AppendChar(',');
  foreignKeys.Append("FOREIGN KEY(");
  foreignKeys.AppendStr(column);
  foreignKeys.Append(") REFERENCES ");
  foreignKeys.AppendStr(referencedTable);
  foreignKeys.Append("(uid),");
}

void CSQLStatement::EndCreateTable() {
  // The foreign keys are added before the comma is dropped. Whether the text then ends with a
  // column or with a foreign key, exactly one comma is left over. The options follow inside the
  // closing parenthesis, with no separator put in front of them.
  AppendStr(foreignKeys);
  DropLastChar(*this);
  AppendStr(tableOptions);
  Append(");");
}

void CSQLStatement::BuildCreateVirtualTable(const CSQLTable& table) {
  Clear();
  // IF NOT EXISTS as for every other table: owners create their tables after every open.
  Append("CREATE VIRTUAL TABLE IF NOT EXISTS ");
  AppendStr(table);
  Append(" USING fts3(");
  for (int32_t index = 0; index < table.columns.count; index++) {
    AppendColumnDefinition(*table.columns.items[index], true);
  }
}

void CSQLStatement::EndCreateVirtualTable() {
  AppendStr(foreignKeys);
  DropLastChar(*this);
  AppendStr(tableOptions);
  Append(");");
}

// Only name and type are written; the column's constraint and foreign key are left out.
void CSQLStatement::BuildAddColumn(const CSQLTable& table, const CSQLColumn& column) {
  Clear();
  Append("ALTER TABLE ");
  AppendStr(table);
  Append(" ADD COLUMN ");
  AppendStr(column);
  AppendChar(' ');
  Append(column.GetSQLType());
  AppendChar(';');
}

// The index name is made of "ind", the table and the columns, as in indusersname for name in
// users. IF NOT EXISTS looks at this name alone, so an existing index of that name is kept
// whatever it covers. The column list stays open until EndCreateIndex.
void CSQLStatement::BuildCreateIndex(const CSQLTable& table, const CSQLColumn& column,
                                     const CSQLColumn* second) {
  Clear();
  Append("CREATE INDEX IF NOT EXISTS \"main\".\"ind");
  AppendStr(table);
  AppendStr(column);
  if (second != nullptr) AppendStr(*second);
  Append("\" ON ");
  AppendDoubleQuoted(*this, table);
  Append(" (");
  AppendIndexColumn(*this, column);
  if (second != nullptr) AppendIndexColumn(*this, *second);
}

void CSQLStatement::EndCreateIndex() {
  DropLastChar(*this);
  // ASC is attached to the last column only; the others are ascending by default.
  Append(" ASC);");
}

void CSQLStatement::BeginTrigger(const CSQLTable& table, int32_t event, int32_t timing,
                                 const CXStr* column, const char* when) {
  static const char* const kEventNames[] = {"trgdel", "trgupd", "trgins"};
  static const char* const kEventWords[] = {"DELETE", "UPDATE", "INSERT"};
  static const char* const kTimingWords[] = {" BEFORE ", " AFTER ", " INSTEAD OF "};
  // Event and timing are indexes into the word tables above, so the order there has to follow the
  // constants. Values outside 0 to 2 fall back to UPDATE and AFTER.
  const int32_t eventIndex = event >= 0 && event <= 2 ? event : kSQLTriggerUpdate;
  const int32_t timingIndex = timing >= 0 && timing <= 2 ? timing : kSQLTriggerAfter;
  Clear();
  Append("CREATE TRIGGER IF NOT EXISTS ");
  Append(kEventNames[eventIndex]);
  AppendStr(table);
  // The column becomes part of the trigger's name for every event, so that triggers for different
  // columns of a table do not share a name.
  if (IsSQLNameGiven(column)) AppendStr(*column);
  Append(kTimingWords[timingIndex]);
  Append(kEventWords[eventIndex]);
  // SQL allows OF with a column only for UPDATE. For name in users this gives trgupdusersname with
  // UPDATE OF name ON users.
  if (eventIndex == kSQLTriggerUpdate && IsSQLNameGiven(column)) {
    Append(" OF ");
    AppendStr(*column);
  }
  Append(" ON ");
  AppendStr(table);
  Append(" FOR EACH ROW");
  if (when != nullptr && when[0] != 0) {
    Append(" WHEN ");
    Append(when);
  }
  // The body is left open for AppendStatement, and EndTrigger closes it.
  Append(" BEGIN ");
}

void CSQLStatement::AppendStatement(const char* text) {
  Append(text);
  // Each statement in a trigger body needs a semicolon at its end; one that is already the last
  // character is not doubled.
  if (LastChar() != ';') AppendChar(';');
}

void CSQLStatement::EndTrigger() {
  // Body text may also have been appended directly and end without a semicolon, so this is checked
  // again before END.
  if (LastChar() != ';') AppendChar(';');
  Append(" END");
}
