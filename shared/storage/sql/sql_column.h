// CSQLColumn: the in-memory description of one column of a CSQLTable: name, SQL type,
// constraint words and an optional foreign key. Its position in the table is also its
// index in a result that selects the table's columns in order, which is how statements
// read a field by descriptor.
//
// Interface: Define (name, type and constraint as length and bytes), DefineInteger,
// DefineTyped; IsFlag, GetSQLType, IsPrimaryKey, HasIndex, IsAutoIncrementKey; the public
// fields position, sqlType, constraint, foreignColumn, foreignTable. ContainsDot (free
// function) tells an already qualified name.
//
// Types: the text is written as given ("INTEGER", "VARCHAR(45) COLLATE NOCASE", ...),
// except that a type beginning with "FLAG" is written as "INTEGER". Constraints:
// "PRIMARY KEY AUTOINCREMENT", "PRIMARY KEY", or the marker "INDEX" (an index is created
// for the column; the word is not written into the column definition).
//
// Security: all texts are SQL written unchanged into CREATE statements; program constants.
#ifndef SHARED_STORAGE_SQL_SQL_COLUMN_H
#define SHARED_STORAGE_SQL_SQL_COLUMN_H

#include <cstdint>

#include "shared/base/strings/xstr.h"

class CSQLTable;

class CSQLColumn : public CXStr {
 public:
  CSQLColumn() = default;
  ~CSQLColumn() override = default;
  CSQLColumn(const CSQLColumn&) = delete;
  CSQLColumn& operator=(const CSQLColumn&) = delete;

  // Fills the column (position -1 until added) and adds it to the table. A null
  // constraint means none.
  void Define(CSQLTable& table, int32_t nameLength, const char* name, CSQLTable* referencedTable,
              CSQLColumn* referencedColumn, int32_t typeLength, const char* type,
              int32_t constraintLength, const char* constraintText);
  // Define with the type "INTEGER".
  void DefineInteger(CSQLTable& table, const char* name, CSQLTable* referencedTable,
                     CSQLColumn* referencedColumn, const char* constraintText);
  // Define without a foreign key.
  void DefineTyped(CSQLTable& table, const char* name, const char* type,
                   const char* constraintText);

  // The type's first four bytes are "FLAG".
  bool IsFlag() const;
  // "INTEGER" for a flag type, else the type text.
  const char* GetSQLType() const;
  bool IsPrimaryKey() const;        // the constraint contains "PRIMARY KEY"
  bool HasIndex() const;            // the constraint contains "INDEX"
  bool IsAutoIncrementKey() const;  // the constraint contains "PRIMARY KEY AUTOINCREMENT"

  int32_t position = -1;                // index in the table's columns; -1 until added
  CXStr sqlType;                        // as written in CREATE TABLE
  CXStr constraint;                     // constraint words or the "INDEX" marker
  CSQLColumn* foreignColumn = nullptr;  // referenced column, or null
  CSQLTable* foreignTable = nullptr;    // referenced table, or null
};

// Whether the name contains "." (an already qualified name).
bool ContainsDot(const char* name);

#endif  // SHARED_STORAGE_SQL_SQL_COLUMN_H
