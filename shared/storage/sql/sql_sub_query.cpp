// CSQLSubQuery (see sql_sub_query.h).
#include "shared/storage/sql/sql_sub_query.h"

#include "shared/storage/sql/sql_builder_parts.h"

// Starts the text over, so it has to come before the select items. groupBy and orderBy are not
// touched and carry over when an object is reused.
void CSQLSubQuery::BeginSelect(bool distinct) {
  SetText(distinct ? "SELECT DISTINCT " : "SELECT ");
  tables.Reset();
  condition.Empty();
}

void CSQLSubQuery::RegisterTable(const CXStr* table, const char* alias) {
  RegisterSQLTable(tables, table, alias);
}

void CSQLSubQuery::AddSelectColumn(const CXStr* table, const CXStr& column,
                                   const CXStr* whereColumn, SQLValueRef value, const char* alias) {
  AppendSQLQualifiedName(*this, table, &column);
  AppendSQLAlias(*this, alias);
  // Each item leaves its comma as the last character, which AppendFromWhereGroup relies on. Table
  // t and column id give "t.id,".
  AppendChar(',');
  RegisterTable(table, nullptr);
  // Without a where column the value is not used and the condition stays as it was.
  if (whereColumn != nullptr) {
    condition.AppendSQLEqualsText(table, whereColumn, value, true, false);
  }
}

void CSQLSubQuery::AddSelectColumnWhere(const CXStr& table, const CXStr& column,
                                        const CXStr* whereColumn, SQLValueRef value,
                                        const char* alias) {
  AddSelectColumn(&table, column, whereColumn, value, alias);
}

void CSQLSubQuery::AddSelectAll(const CXStr* table) {
  // The table is dereferenced only after this check; a plain star registers nothing, so another
  // item must supply the table for FROM.
  if (IsSQLNameGiven(table)) {
    AppendStr(*table);
    Append(".*,");
    RegisterTable(table, nullptr);
  } else {
    Append("*,");
  }
}

void CSQLSubQuery::AddSelectFunc(const char* function, const CXStr& table, const CXStr& column) {
  Append(function);
  AppendChar('(');
  AppendSQLQualifiedName(*this, &table, &column);
  Append("),");
  RegisterTable(&table, nullptr);
}

void CSQLSubQuery::AddSelectGroupConcat(const CXStr& table, const CXStr& column, const char* alias,
                                        bool distinct) {
  Append(distinct ? "group_concat(DISTINCT " : "group_concat(");
  AppendSQLQualifiedName(*this, &table, &column);
  AppendChar(')');
  AppendSQLAlias(*this, alias);
  AppendChar(',');
  RegisterTable(&table, nullptr);
}

void CSQLSubQuery::AddGroupBy(const CXStr& column, const CXStr* table, bool caseSensitive) {
  // Emptied first, so a second call replaces the grouping column, whereas AddOrderBy collects its
  // terms.
  groupBy.Empty();
  AppendSQLGroupBy(groupBy, table, column, caseSensitive);
}

void CSQLSubQuery::AddOrderBy(const CXStr& column, const CXStr* table, bool ascending,
                              bool caseSensitive) {
  orderBy.Append(orderBy.GetLength() == 0 ? " ORDER BY " : ", ");
  AppendSQLQualifiedName(orderBy, table, &column);
  // SQL wants COLLATE before DESC. Ordering by a, then by b descending and case-sensitive, gives "
  // ORDER BY a COLLATE NOCASE, b DESC".
  if (!caseSensitive) orderBy.Append(" COLLATE NOCASE");
  if (!ascending) orderBy.Append(" DESC");
}

void CSQLSubQuery::AppendFromWhereGroup() {
  // Cuts the comma of the last item: "SELECT t.id," becomes "SELECT t.id". Call this once, after
  // at least one item, since the cut does not check which character it removes.
  KeepMid(0, GetLength() - 1);
  Append(" FROM ");
  AppendSQLFromList(*this, tables);
  if (condition.GetLength() > 0) {
    Append(" WHERE ");
    AppendStr(condition);
  }
  if (groupBy.GetLength() > 0) {
    AppendChar(' ');
    AppendStr(groupBy);
  }
  if (orderBy.GetLength() > 0) {
    AppendChar(' ');
    AppendStr(orderBy);
  }
}
