// CSQLColumn (see sql_column.h).
#include "shared/storage/sql/sql_column.h"

#include <cstring>

#include "shared/storage/sql/sql_table.h"

namespace {

// Fills column descriptors and answers questions about them from their stored texts. DefineInteger
// and DefineTyped measure their strings and pass through Define, which hands the column to its
// table as the last step, when its texts are complete. The constraint queries are substring
// searches, so "PRIMARY KEY AUTOINCREMENT" also makes IsPrimaryKey true.
int32_t TextLength(const char* text) {
  return text != nullptr ? static_cast<int32_t>(strlen(text)) : 0;
}

constexpr char kFlagTypePrefix[] = "FLAG";

}  // namespace

void CSQLColumn::Define(CSQLTable& table, int32_t nameLength, const char* name,
                        CSQLTable* referencedTable, CSQLColumn* referencedColumn,
                        int32_t typeLength, const char* type, int32_t constraintLength,
                        const char* constraintText) {
  SetBytes(nameLength, name);
  position = -1;
  foreignTable = referencedTable;
  foreignColumn = referencedColumn;
  sqlType.SetBytes(typeLength, type);
  // A null text forces the length to 0, so a length passed along with it is ignored.
  constraint.SetBytes(constraintText != nullptr ? constraintLength : 0, constraintText);
  table.AddColumn(this);
}

void CSQLColumn::DefineInteger(CSQLTable& table, const char* name, CSQLTable* referencedTable,
                               CSQLColumn* referencedColumn, const char* constraintText) {
  Define(table, TextLength(name), name, referencedTable, referencedColumn, 7, "INTEGER",
         TextLength(constraintText), constraintText);
}

void CSQLColumn::DefineTyped(CSQLTable& table, const char* name, const char* type,
                             const char* constraintText) {
  Define(table, TextLength(name), name, nullptr, nullptr, TextLength(type), type,
         TextLength(constraintText), constraintText);
}

bool CSQLColumn::IsFlag() const {
  // The 4 is the prefix length without its terminator and must change together with
  // kFlagTypePrefix. The match is case-sensitive, and longer types such as "FLAGS" pass too.
  return strncmp(sqlType.GetTextOrEmpty(), kFlagTypePrefix, 4) == 0;
}

const char* CSQLColumn::GetSQLType() const {
  return IsFlag() ? "INTEGER" : sqlType.GetTextOrEmpty();
}

bool CSQLColumn::IsPrimaryKey() const { return constraint.FindText("PRIMARY KEY") != nullptr; }

bool CSQLColumn::HasIndex() const { return constraint.FindText("INDEX") != nullptr; }

bool CSQLColumn::IsAutoIncrementKey() const {
  return constraint.FindText("PRIMARY KEY AUTOINCREMENT") != nullptr;
}

bool ContainsDot(const char* name) { return name != nullptr && strchr(name, '.') != nullptr; }
