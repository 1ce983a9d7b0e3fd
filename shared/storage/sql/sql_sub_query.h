// CSQLSubQuery: a nested SELECT used as an operand of a condition (IN (...), = (...)). Its
// own text is the SELECT without parentheses; CSQLCondition's AddInSubquery,
// AppendSQLInSubquery and AddCompareSubquery put it in parentheses.
//
// Interface: BeginSelect, the select items AddSelectColumn, AddSelectColumnWhere,
// AddSelectAll, AddSelectFunc, AddSelectGroupConcat; AddGroupBy, AddOrderBy; RegisterTable;
// AppendFromWhereGroup, which finishes the text. Public parts: tables, condition, groupBy,
// orderBy.
//
// Items end with ","; AppendFromWhereGroup drops the last one and appends FROM, WHERE,
// GROUP BY and ORDER BY.
//
// Security: the value of a where column is quoted (sql_value_quoting.h); table, column,
// function and alias names are SQL text from the program.
#ifndef SHARED_STORAGE_SQL_SQL_SUB_QUERY_H
#define SHARED_STORAGE_SQL_SQL_SUB_QUERY_H

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/sql/sql_condition.h"
#include "shared/storage/sql/sql_value_quoting.h"

class CSQLSubQuery : public CXStr {
 public:
  CSQLSubQuery() = default;
  ~CSQLSubQuery() override = default;
  CSQLSubQuery(const CSQLSubQuery&) = delete;
  CSQLSubQuery& operator=(const CSQLSubQuery&) = delete;

  // "SELECT " [DISTINCT ]; tables and the condition's text emptied.
  void BeginSelect(bool distinct);
  // [table.]column[ AS alias],; registers a given table; with a where column the
  // condition gets [table.]where='value' (AND).
  void AddSelectColumn(const CXStr* table, const CXStr& column, const CXStr* whereColumn,
                       SQLValueRef value, const char* alias);
  // table.column[ AS alias],; registers; the same equality term with a where column.
  void AddSelectColumnWhere(const CXStr& table, const CXStr& column, const CXStr* whereColumn,
                            SQLValueRef value, const char* alias);
  // table.*, (registered) or *,
  void AddSelectAll(const CXStr* table);
  // function(table.column),; registers. The function name is SQL text.
  void AddSelectFunc(const char* function, const CXStr& table, const CXStr& column);
  // group_concat([DISTINCT ]table.column)[ AS alias],; registers.
  void AddSelectGroupConcat(const CXStr& table, const CXStr& column, const char* alias,
                            bool distinct);
  // groupBy := " GROUP BY [table.]column[ COLLATE NOCASE]" (one grouping column).
  void AddGroupBy(const CXStr& column, const CXStr* table, bool caseSensitive);
  // orderBy gets " ORDER BY " (first) or ", ", [table.]column[ COLLATE NOCASE][ DESC].
  void AddOrderBy(const CXStr& column, const CXStr* table, bool ascending, bool caseSensitive);
  // See RegisterSQLTable (sql_builder_parts.h).
  void RegisterTable(const CXStr* table, const char* alias);
  // Drops the last character; " FROM " tables; " WHERE " condition when not empty; one
  // blank and groupBy, one blank and orderBy, each when not empty.
  void AppendFromWhereGroup();

  CXSZList tables;
  CSQLCondition condition;
  CXStr groupBy;
  CXStr orderBy;
};

#endif  // SHARED_STORAGE_SQL_SQL_SUB_QUERY_H
