// CSQLStatement: the collectors that walk the rest of a result into lists and arrays, and
// ParseIntList for columns that hold comma-separated numbers.
//
// Every collector starts at the current row and steps forward until no row is left; a
// statement without a current row (no row found, or already walked to the end) adds
// nothing.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

void AddText(CSZList& list, const char* text, bool unique) {
  if (unique) {
    list.AddUnique(text, CompareTextExact);
  } else {
    list.Add(text);
  }
}

void AppendValue(CInt64FixedArray& array, int64_t value) { array.SetAtGrow(-1, value); }

// Collectors read descriptors by name: the statement may select only some of the table's
// columns, so a descriptor's table position need not be its place in the result.
const char* NameOf(const CSQLColumn* column) {
  return column != nullptr ? column->GetTextOrEmpty() : nullptr;
}

}  // namespace

int32_t CSQLStatement::CollectColumnByName(bool byName, const char* name, CSZList& list,
                                           bool unique) {
  const bool oneColumn = byName && name != nullptr && *name != 0;
  while (HasRow()) {
    if (oneColumn) {
      AddText(list, ColumnTextByName(name), unique);
    } else {
      const int32_t count = GetColumnCount();
      for (int32_t index = 0; index < count; index++) AddText(list, GetColumnText(index), unique);
    }
    if (Step(true) != SQLITE_ROW) break;
  }
  return list.GetCount();
}

int32_t CSQLStatement::CollectColumn(const CSQLColumn* column, CSZList& list, bool unique) {
  while (HasRow()) {
    if (column != nullptr) {
      AddText(list, FieldTextByName(column), unique);
    } else {
      const int32_t count = GetColumnCount();
      for (int32_t index = 0; index < count; index++) AddText(list, GetColumnText(index), unique);
    }
    if (Step(true) != SQLITE_ROW) break;
  }
  return list.GetCount();
}

int32_t CSQLStatement::CollectInt64ByName(const char* name, CInt64FixedArray& array) {
  while (HasRow()) {
    AppendValue(array, GetInt64ByName(name));
    if (Step(true) != SQLITE_ROW) break;
  }
  return array.count;
}

int32_t CSQLStatement::CollectFieldInt64(const CSQLColumn* column, CInt64FixedArray& array) {
  return CollectInt64ByName(NameOf(column), array);
}

int32_t CSQLStatement::CollectRowIdPairs(const CSQLColumn* columnA, CInt64FixedArray& arrayA,
                                         const CSQLColumn* columnB, CInt64FixedArray& arrayB) {
  while (HasRow()) {
    AppendValue(arrayA, ColumnInt64ByName(NameOf(columnA)));
    AppendValue(arrayB, ColumnInt64ByName(NameOf(columnB)));
    if (Step(true) != SQLITE_ROW) break;
  }
  return arrayA.count;
}

int32_t CSQLStatement::ColumnIntList(int32_t index, CInt64FixedArray& array) {
  return ParseIntList(GetColumnText(index), array);
}

int32_t CSQLStatement::ColumnIntListByName(const char* name, CInt64FixedArray& array) {
  return ParseIntList(ColumnTextByName(name), array);
}

// Pieces are read as 64-bit numbers: the lists hold row ids, which pass 32 bits.
int32_t ParseIntList(const char* text, CInt64FixedArray& array) {
  if (text == nullptr) return array.count;
  const char* piece = text;
  while (*piece != 0) {
    const char* comma = std::strchr(piece, ',');
    if (comma == nullptr) {
      AppendValue(array, std::strtoll(piece, nullptr, 10));
      break;
    }
    AppendValue(array, comma == piece ? 0 : std::strtoll(piece, nullptr, 10));
    piece = comma + 1;
  }
  return array.count;
}
