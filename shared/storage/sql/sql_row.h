// CSQLRow: one row to be written to a table, as column/value pairs; BuildUpsert turns it
// into an UPDATE of the row with the key (when a key column is set) or an INSERT.
//
// Interface: Set, SetInt64Key; AddText, AddInt, AddInt64, AddLookup; BuildUpsert. Public
// fields keyColumn, keyValue, table, columns, values, condition (extra WHERE terms of the
// UPDATE may be added to it before BuildUpsert).
//
// Security: every value is written as a quoted literal. A value that is to be an SQL
// lookup ("(SELECT c FROM t WHERE w='v')") is added with AddLookup, which marks it; the
// text of a value is never inspected to decide how it is written, so a value that begins
// with "(SELECT" stays a literal. The lookup's own value is quoted as well.
#ifndef SHARED_STORAGE_SQL_SQL_ROW_H
#define SHARED_STORAGE_SQL_SQL_ROW_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/sql/sql_condition.h"

class CSQLColumn;
class CSQLStatement;
class CSQLTable;

class CSQLRow {
 public:
  CSQLRow() = default;
  CSQLRow(const CSQLRow&) = delete;
  CSQLRow& operator=(const CSQLRow&) = delete;

  // Sets the table, the key column (null: the row is new) and the key value (copied; a
  // null value leaves it as it was).
  void Set(CSQLTable* rowTable, CSQLColumn* key, const CXStr* value);
  // Sets table and key column, and the key value to the number when it is not 0.
  void SetInt64Key(CSQLTable* rowTable, CSQLColumn* key, int64_t value);
  // Appends the column and a copy of the text (null: the empty text). A null column is
  // ignored.
  void AddText(CSQLColumn* column, const char* text);
  void AddInt(CSQLColumn* column, int32_t value);
  void AddInt64(CSQLColumn* column, int64_t value);
  // Appends the column with the value (SELECT selectColumn FROM lookupTable WHERE
  // whereColumn='value'), written unquoted as a subquery.
  void AddLookup(CSQLColumn* column, const CXStr& selectColumn, const CXStr& lookupTable,
                 const CXStr& whereColumn, const char* value);
  // Replaces the statement's text by the UPDATE (key column set) or the INSERT. A row
  // without a table or without columns leaves the statement cleared and empty.
  void BuildUpsert(CSQLStatement& statement);

  CSQLColumn* keyColumn = nullptr;  // null: INSERT
  CXStr keyValue;                   // key value of the UPDATE's WHERE term
  CSQLTable* table = nullptr;
  CExtendibleList<CSQLColumn> columns;  // in order; not owned
  CXSZList values;                      // one text per column
  CSQLCondition condition;              // WHERE text of the UPDATE

 private:
  void AddValue(CSQLColumn* column, const char* text, bool isLookup);
  // The value at index, quoted unless it is a marked lookup.
  void AppendValue(CXStr& out, int32_t index) const;

  CIntArray lookups{2};  // 1 at the index of every value added by AddLookup
};

#endif  // SHARED_STORAGE_SQL_SQL_ROW_H
