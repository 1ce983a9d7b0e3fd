// CSQLStatement: reading result columns by index, by name and by column descriptor.
//
// Numbers are parsed from the column text, as the whole SQL layer reads them: "12abc" is
// 12 and a text column holding digits reads as its number. Only GetFirstColumnInt64 asks
// the engine for the integer.
#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

// atoi's rules (leading blanks, a sign, the digits up to the first other byte), clamped
// to 32 bits instead of overflowing.
int32_t ParseInt32(const char* text) {
  if (text == nullptr) return 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t ParseInt64(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  return std::strtoll(text, nullptr, 10);
}

}  // namespace

int32_t CSQLStatement::GetColumnCount() {
  return stmt != nullptr ? sqlite3_column_count(stmt) : 0;
}

const char* CSQLStatement::GetColumnName(int32_t index) {
  if (stmt == nullptr || index < 0 || index >= sqlite3_column_count(stmt)) return nullptr;
  return sqlite3_column_name(stmt, index);
}

int32_t CSQLStatement::FindColumn(const char* name) {
  if (name == nullptr || stmt == nullptr) return -1;
  const int32_t count = sqlite3_column_count(stmt);
  for (int32_t index = 0; index < count; index++) {
    const char* columnName = sqlite3_column_name(stmt, index);
    if (columnName != nullptr && std::strcmp(columnName, name) == 0) return index;
  }
  return -1;
}

const char* CSQLStatement::GetColumnText(int32_t index) {
  if (stmt == nullptr || index < 0 || index >= sqlite3_data_count(stmt)) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
}

const char* CSQLStatement::ColumnTextByName(const char* name) {
  if (name == nullptr || *name == 0 || GetColumnCount() == 0) return nullptr;
  const int32_t index = FindColumn(name);
  return index >= 0 ? GetColumnText(index) : nullptr;
}

const char* CSQLStatement::FieldText(const CSQLColumn* column) {
  if (column == nullptr) return nullptr;
  if (column->position == -1) return FieldTextByName(column);
  return GetColumnText(column->position);
}

const char* CSQLStatement::FieldTextByName(const CSQLColumn* column) {
  if (column == nullptr) return nullptr;
  return ColumnTextByName(column->GetTextOrEmpty());
}

int32_t CSQLStatement::GetColumnInt(int32_t index) { return ParseInt32(GetColumnText(index)); }

int32_t CSQLStatement::ColumnIntByName(const char* name) {
  return ParseInt32(ColumnTextByName(name));
}

int32_t CSQLStatement::FieldInt(const CSQLColumn* column) { return ParseInt32(FieldText(column)); }

int64_t CSQLStatement::ColumnInt64(int32_t index) { return ParseInt64(GetColumnText(index)); }

int64_t CSQLStatement::ColumnInt64ByName(const char* name) {
  return ParseInt64(ColumnTextByName(name));
}

int64_t CSQLStatement::FieldInt64(const CSQLColumn* column) {
  return ParseInt64(FieldText(column));
}

int64_t CSQLStatement::GetFirstColumnInt64() {
  if (stmt == nullptr || sqlite3_data_count(stmt) == 0) return 0;
  return sqlite3_column_int64(stmt, 0);
}

int32_t CSQLStatement::GetRowText(CXStr& out) {
  const int32_t count = GetColumnCount();
  for (int32_t index = 0; index < count; index++) {
    const char* text = GetColumnText(index);
    if (text != nullptr) out.Append(text);
    out.AppendChar(',');
  }
  return 0;
}

CXSZList& CSQLStatement::GetRowList(CXSZList& list) {
  const int32_t count = GetColumnCount();
  for (int32_t index = 0; index < count; index++) {
    const char* text = GetColumnText(index);
    // A list with fewer slots than columns grows instead of losing the later columns.
    if (!list.ReplaceTextAt(index, text)) list.SetAt(index, text);
  }
  return list;
}

std::unique_ptr<CXSZList> CSQLStatement::GetRowList() {
  auto list = std::make_unique<CXSZList>(GetColumnCount());
  GetRowList(*list);
  return list;
}

std::unique_ptr<CXSZList> CSQLStatement::SplitColumn(int32_t index) {
  const char* text = GetColumnText(index);
  if (text == nullptr || *text == 0) return nullptr;
  CXStr value(text);
  return value.Tokenize(",", 4, "\"", false, false, false);
}

bool CSQLStatement::HasRow() const { return stmt != nullptr && sqlite3_data_count(stmt) > 0; }
