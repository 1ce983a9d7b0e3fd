// The statement starters, select-list items, clauses and finishing operations of
// CSQLStatement (declared in sql_statement_builders.inc).
#include "shared/storage/sql/sql_builder_parts.h"
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"

namespace {

// Assembles SQL text piece by piece. A starter clears the statement and writes its opening words,
// and each select item is appended directly to the statement with a trailing comma. Tables,
// conditions, grouping and ordering gather in separate buffers meanwhile, so clauses may be added
// between select items. A finishing operation comes last: it cuts the trailing comma where needed
// and joins the buffers in the order SQL demands.
constexpr char kCollateNoCase[] = " COLLATE NOCASE";

// Cuts the separator left by the last item: "SELECT a,b," becomes "SELECT a,b". The text must not
// be empty.
void DropLastChar(CXStr& text) { text.KeepMid(0, text.GetLength() - 1); }

void AppendDoubleQuoted(CXStr& out, const char* name) {
  out.AppendChar('"');
  out.Append(name);
  out.AppendChar('"');
}

// A name that already holds "." is used as it is; any other is qualified by `table`.
void AppendQualifiedUnlessDotted(CXStr& out, const CXStr& table, const CXStr& name) {
  // With table users, uid becomes users.uid, while groups.uid is left alone. An empty table name
  // leaves the column bare, since a leading dot would not be valid SQL.
  if (!ContainsDot(name.GetTextOrEmpty()) && table.GetLength() > 0) {
    out.AppendStr(table);
    out.AppendChar('.');
  }
  out.AppendStr(name);
}

// The function text brings its own opening parenthesis, which lets one helper serve both "SELECT
// COUNT(" and "count(". Without a column it counts rows with *.
void AppendCountItem(CXStr& out, const char* function, const CXStr* table, const CXStr* column,
                     bool distinct) {
  out.Append(function);
  if (distinct) out.Append("DISTINCT ");
  if (IsSQLNameGiven(column)) {
    AppendSQLQualifiedName(out, table, column);
  } else {
    out.AppendChar('*');
  }
  out.AppendChar(')');
}

}  // namespace

// --- Starting a statement ---------------------------------------------------------------

void CSQLStatement::RegisterTable(const CXStr* table, const char* alias) {
  RegisterSQLTable(tables, table, alias);
}

// Clear also sets selectCount back to 0, so the first counted item gets index 0.
void CSQLStatement::BeginSelect(bool distinct) {
  Clear();
  Append(distinct ? "SELECT DISTINCT " : "SELECT ");
}

// Writes its own FROM and registers no table, giving for example "SELECT COUNT(*) FROM users".
// Finish it with AppendWhereEnd, which cuts nothing; AppendFromWhere would drop the last letter of
// the table name and add a second FROM.
void CSQLStatement::BeginSelectCount(const CXStr& table, const CXStr* column, const char* alias,
                                     bool distinct) {
  Clear();
  AppendCountItem(*this, "SELECT COUNT(", &table, column, distinct);
  AppendSQLAlias(*this, alias);
  Append(" FROM ");
  AppendStr(table);
}

void CSQLStatement::BuildSelectAllWhere(const CXStr& table, const CXStr& column,
                                        const char* value) {
  Clear();
  Append("SELECT * FROM ");
  AppendStr(table);
  Append(" WHERE ");
  AppendStr(column);
  Append("='");
  // The value sits between apostrophes, so it has to be escaped or an apostrophe inside it would
  // end the literal early.
  AppendSQLEscaped(*this, value);
  Append("';");
}

// On an empty table max(rowid) still yields one row, holding NULL.
void CSQLStatement::BuildSelectMaxRowId(const CXStr& table) {
  Clear();
  Append("SELECT max(rowid) FROM ");
  AppendStr(table);
  AppendChar(';');
}

// Writes no text yet; it only registers the table and empties the column and value lists that the
// insert is made from.
void CSQLStatement::BeginInsert(const CXStr& table) {
  Clear();
  RegisterTable(&table, nullptr);
  insertColumns.Empty();
  insertValues.Empty();
}

void CSQLStatement::BeginUpdate(const CXStr& table) {
  Clear();
  Append("UPDATE ");
  AppendStr(table);
  Append(" SET ");
  RegisterTable(&table, nullptr);
}

void CSQLStatement::BeginDelete(const CXStr& table) {
  Clear();
  // The trailing space matters: AppendFromWhere cuts one character and adds " FROM ", which turns
  // "DELETE " into "DELETE FROM t".
  Append("DELETE ");
  RegisterTable(&table, nullptr);
}

void CSQLStatement::BeginCreateView(const char* viewName) {
  Clear();
  Append("CREATE VIEW IF NOT EXISTS ");
  AppendDoubleQuoted(*this, viewName);
  // Ends with an open SELECT, so items are added straight after it. Calling BeginSelect here would
  // clear the view header.
  Append(" AS SELECT ");
}

void CSQLStatement::BuildDropView(const char* viewName) {
  Clear();
  Append("DROP VIEW IF EXISTS ");
  AppendDoubleQuoted(*this, viewName);
}

// Unlike the other starters it does not call Clear, so it continues whatever text the statement
// already holds.
void CSQLStatement::BeginCreateTempTable(const char* tableName) {
  Append("CREATE TEMP TABLE ");
  Append(tableName);
}

void CSQLStatement::AppendAs(const char* text) {
  Append(" AS ");
  Append(text);
}

// --- Select-list items ------------------------------------------------------------------

int32_t CSQLStatement::AddSelectColumnWhere(const CXStr& table, const CXStr& column,
                                            const char* whereName, SQLValueRef value,
                                            const char* alias) {
  AppendSQLQualifiedName(*this, &table, &column);
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  RegisterTable(&table, nullptr);
  // A null or empty name selects the column without adding a condition. The name is written as
  // given, without the table in front.
  if (whereName != nullptr && whereName[0] != 0) {
    if (condition.GetLength() > 0) condition.Append(" AND ");
    condition.Append(whereName);
    condition.AppendChar('=');
    AppendSQLValue(condition, value);
  }
  // Returns the zero-based index among the counted items. Items added through methods that return
  // nothing do not advance it, so mixing both kinds makes it differ from the real result column.
  return selectCount++;
}

// Leaves selectCount alone, since * stands for a number of columns not known here. Without a table
// nothing is registered, and FROM depends on other calls.
void CSQLStatement::AddSelectAll(const CXStr* table) {
  if (IsSQLNameGiven(table)) {
    AppendStr(*table);
    Append(".*,");
    RegisterTable(table, nullptr);
  } else {
    Append("*,");
  }
}

int32_t CSQLStatement::AddSelectCount(const CXStr& table, const CXStr& column, const char* alias,
                                      bool distinct) {
  AppendCountItem(*this, "count(", &table, &column, distinct);
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  RegisterTable(&table, nullptr);
  return selectCount++;
}

// The expression is opaque text, so no table can be registered from it; another call has to supply
// the one it uses.
int32_t CSQLStatement::AddSelectCountExpr(const char* expression, const char* alias,
                                          bool distinct) {
  Append(distinct ? "count(DISTINCT " : "count(");
  Append(expression);
  AppendChar(')');
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  return selectCount++;
}

void CSQLStatement::AppendSelectCountItem(const CXStr& table, const CXStr* column,
                                          const char* alias, bool distinct) {
  AppendCountItem(*this, "COUNT(", &table, column, distinct);
  AppendSQLAlias(*this, alias);
  AppendChar(',');
}

// op is raw text placed after the column inside the parentheses: column t.a with op "*2" gives
// sum(t.a*2).
int32_t CSQLStatement::AddSelectSum(const CXStr& table, const CXStr& column, const char* op,
                                    const char* alias) {
  Append("sum(");
  AppendSQLQualifiedName(*this, &table, &column);
  Append(op);
  AppendChar(')');
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  RegisterTable(&table, nullptr);
  return selectCount++;
}

int32_t CSQLStatement::AddSelectSumExpr(const CXStr& table, const CXStr& column, const char* op,
                                        const CXStr& table2, const CXStr& column2,
                                        const char* alias) {
  Append("sum(");
  AppendSQLQualifiedName(*this, &table, &column);
  Append(op);
  AppendSQLQualifiedName(*this, &table2, &column2);
  AppendChar(')');
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  // Only the first table is registered. If table2 is a different one, another call must bring it
  // into FROM.
  RegisterTable(&table, nullptr);
  return selectCount++;
}

int32_t CSQLStatement::AddSelectSumColumn(const CXStr& table, const CXStr& column,
                                          const char* alias) {
  return AddSelectSum(table, column, nullptr, alias);
}

int32_t CSQLStatement::AddSelectGroupConcat(const CXStr& table, const CXStr& column,
                                            const char* alias) {
  Append("group_concat(");
  AppendSQLQualifiedName(*this, &table, &column);
  AppendChar(')');
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  RegisterTable(&table, nullptr);
  return selectCount++;
}

int32_t CSQLStatement::AddSelectConcat(const CXStr& table, const CXStr& column1,
                                       const CXStr& column2, const char* alias,
                                       const char* defaultText) {
  // In SQL, || gives NULL as soon as one side is NULL, so the fallback replaces the whole joined
  // text. An empty default still counts as given; only null leaves out the ifnull.
  const bool hasDefault = defaultText != nullptr;
  if (hasDefault) Append("ifnull(");
  AppendSQLQualifiedName(*this, &table, &column1);
  Append("||");
  AppendSQLQualifiedName(*this, &table, &column2);
  if (hasDefault) {
    AppendChar(',');
    AppendSQLValue(*this, defaultText);
    AppendChar(')');
  }
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  RegisterTable(&table, nullptr);
  return selectCount++;
}

void CSQLStatement::AddSelectIfNull(const char* expression, const char* alias,
                                    const char* defaultText) {
  const bool hasDefault = defaultText != nullptr;
  if (hasDefault) Append("ifnull(");
  AppendChar('(');
  Append(expression);
  AppendChar(')');
  if (hasDefault) {
    AppendChar(',');
    AppendSQLValue(*this, defaultText);
    AppendChar(')');
  }
  AppendSQLAlias(*this, alias);
  AppendChar(',');
}

// The default is an SQL expression here, not a literal, and an empty one means none. Expression a
// with default b gives "ifnull((a),(b)),", without a default just "(a),".
void CSQLStatement::AppendSelectIfNull(const CXStr& expression, const CXStr& defaultExpression,
                                       const char* alias) {
  const bool hasDefault = defaultExpression.GetLength() > 0;
  if (hasDefault) Append("ifnull(");
  AppendChar('(');
  AppendStr(expression);
  AppendChar(')');
  if (hasDefault) {
    Append(",(");
    AppendStr(defaultExpression);
    Append("))");
  }
  AppendSQLAlias(*this, alias);
  AppendChar(',');
}

void CSQLStatement::AppendSelectItem(const CXStr& expression, const char* alias) {
  AppendStr(expression);
  AppendSQLAlias(*this, alias);
  AppendChar(',');
}

void CSQLStatement::AddJoinedColumn(const CXStr& table, const CXStr& column,
                                    const CXStr* joinColumn, const CXStr* targetColumn,
                                    const char* alias) {
  // The first table added becomes the anchor that later join terms refer to. Adding groups first
  // and then users with group_id and uid gives the condition users.group_id=groups.uid.
  if (firstTable.GetLength() == 0) firstTable.Assign(table);
  AppendSQLQualifiedName(*this, &table, &column);
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  RegisterTable(&table, nullptr);
  // By now the column is already selected and its table registered, so leaving out either join
  // name skips only the condition.
  if (!IsSQLNameGiven(joinColumn) || !IsSQLNameGiven(targetColumn)) return;
  if (condition.GetLength() > 0) condition.Append(" AND ");
  AppendQualifiedUnlessDotted(condition, table, *joinColumn);
  condition.AppendChar('=');
  AppendQualifiedUnlessDotted(condition, firstTable, *targetColumn);
}

// --- Clauses ------------------------------------------------------------------------------

void CSQLStatement::AddJoin(const CXStr& table1, const CXStr& column1, const CXStr& table2,
                            const CXStr& column2, bool equal) {
  condition.AppendSQLJoinTerm(&table1, &column1, equal, &table2, &column2, true);
  // Only table1 is registered, so table2 must reach FROM through another call.
  RegisterTable(&table1, nullptr);
}

void CSQLStatement::AddGroupBy(const CXStr& column, const CXStr* table, bool caseSensitive) {
  groupAndHaving.Append(groupAndHaving.GetLength() == 0 ? " GROUP BY " : ",");
  AppendSQLQualifiedName(groupAndHaving, table, &column);
  if (!caseSensitive) groupAndHaving.Append(kCollateNoCase);
}

// Shares its buffer with AddGroupBy, so all grouping columns must be added first; one added later
// would land behind the HAVING expression.
void CSQLStatement::AddHaving(const char* expression, const char* op, const char* value,
                              bool nocase) {
  groupAndHaving.Append(" HAVING ");
  groupAndHaving.Append(expression);
  groupAndHaving.Append(op);
  AppendSQLValue(groupAndHaving, value != nullptr ? value : "");
  if (nocase) groupAndHaving.Append(kCollateNoCase);
}

// The first term brings the keyword and later ones a comma. COLLATE has to stand before DESC in
// SQL, hence the order of the two checks.
void CSQLStatement::AddOrderBy(const CXStr& column, const CXStr* table, bool ascending,
                               bool caseSensitive) {
  orderAndLimit.Append(orderAndLimit.GetLength() == 0 ? " ORDER BY " : ",");
  AppendSQLQualifiedName(orderAndLimit, table, &column);
  if (!caseSensitive) orderAndLimit.Append(kCollateNoCase);
  if (!ascending) orderAndLimit.Append(" DESC");
}

void CSQLStatement::AddOrderByExpr(const char* expression, bool ascending, bool caseSensitive) {
  orderAndLimit.Append(orderAndLimit.GetLength() == 0 ? " ORDER BY " : ", ");
  orderAndLimit.Append(expression);
  if (!caseSensitive) orderAndLimit.Append(kCollateNoCase);
  if (!ascending) orderAndLimit.Append(" DESC");
}

void CSQLStatement::AddOrderByText(const char* text) {
  orderAndLimit.Append(orderAndLimit.GetLength() == 0 ? " ORDER BY " : ", ");
  orderAndLimit.Append(text);
}

// Call after all ordering terms, because the limit goes into the same buffer. SQLite reads the
// two-number form as offset, then count: count 10 with offset 20 gives " LIMIT 20,10". An offset
// of 0 or less is left out.
void CSQLStatement::SetLimit(int32_t count, int32_t offset) {
  orderAndLimit.Append(" LIMIT ");
  if (offset > 0) {
    orderAndLimit.AppendInt64(offset);
    orderAndLimit.AppendChar(',');
  }
  orderAndLimit.AppendInt64(count);
}

void CSQLStatement::SetLimitText(SQLValueRef value) {
  orderAndLimit.Append(" LIMIT ");
  AppendSQLValue(orderAndLimit, value);
}

// --- Finishing ----------------------------------------------------------------------------

void CSQLStatement::AppendFromWhere() {
  // Removes the comma behind the last select item before FROM follows. No semicolon is added at
  // the end.
  DropLastChar(*this);
  Append(" FROM ");
  AppendSQLFromList(*this, tables);
  if (condition.GetLength() > 0) {
    Append(" WHERE ");
    AppendStr(condition);
  }
  AppendStr(groupAndHaving);
  AppendStr(orderAndLimit);
}

void CSQLStatement::AppendFromWhereAll() {
  DropLastChar(*this);
  Append(" FROM ");
  AppendSQLFromList(*this, tables);
  // WHERE is written unconditionally, so at least one condition must have been added. Grouping is
  // not part of this form.
  Append(" WHERE ");
  AppendStr(condition);
  AppendStr(orderAndLimit);
}

void CSQLStatement::AppendWhere() {
  // Cuts the comma after the last item, then needs a non-empty condition, as WHERE is always
  // written.
  DropLastChar(*this);
  Append(" WHERE ");
  AppendStr(condition);
  AppendChar('\n');
}

// Cuts nothing, so it suits text that does not end in a separator. Without a condition it only
// closes the statement.
void CSQLStatement::AppendWhereEnd() {
  if (condition.GetLength() > 0) {
    Append(" WHERE ");
    AppendStr(condition);
  }
  AppendChar(';');
}
