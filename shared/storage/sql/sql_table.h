// CSQLTable: the in-memory description of one table of an SQLite database: its name, its
// columns and triggers, table-level clauses, and whether it is a full-text table.
// CSQLDatabase::CreateTable (sql_create_table.cpp) turns it into the SQL that creates or
// upgrades the table; the builders use it as a table name.
//
// Interface: construction (empty, or name and real table for an alias descriptor); Set,
// SetName (three forms), AddColumn, AddTrigger, AppendUnique; the public fields aliasOf,
// isVirtual, options, columns, triggers.
//
// Ownership: the table points at its CSQLColumn and CSQLTrigger descriptors and never
// owns them; owners keep all descriptors as members that live as long as the database
// object. An alias descriptor (aliasOf set) names a second use of a real table in one
// statement and is never registered by its own name.
//
// Security: names, types, constraints and options are SQL text written unchanged into
// CREATE statements; they come from the program, never from input.
#ifndef SHARED_STORAGE_SQL_SQL_TABLE_H
#define SHARED_STORAGE_SQL_SQL_TABLE_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/xstr.h"

class CSQLColumn;
class CSQLTrigger;

class CSQLTable : public CXStr {
 public:
  CSQLTable() = default;
  // Named; with a real table this is an alias descriptor of it.
  CSQLTable(const char* name, CSQLTable* realTable);
  ~CSQLTable() override = default;
  CSQLTable(const CSQLTable&) = delete;
  CSQLTable& operator=(const CSQLTable&) = delete;

  // SetName(name, not virtual) and aliasOf := realTable.
  void Set(const char* name, CSQLTable* realTable);
  // Sets the name and the virtual flag and empties both lists (nothing is deleted).
  void SetName(const char* name, bool isFullText);
  void SetName(int32_t length, const char* bytes, bool isFullText);
  void SetName(int32_t length, const char* bytes, CSQLTable* realTable, bool isFullText);

  // Sets the column's position to the current count and appends it; answers that index
  // (0 for a null column, which is not added).
  int32_t AddColumn(CSQLColumn* column);
  // Appends the trigger (null ignored).
  void AddTrigger(CSQLTrigger* trigger);
  // options += ", UNIQUE (c1[,c2][,c3][,c4])" and " ON CONFLICT <action>" when an action
  // is given; nothing without a first column.
  void AppendUnique(const CXStr* column1, const CXStr* column2, const CXStr* column3,
                    const CXStr* column4, const char* conflictAction);

  CSQLTable* aliasOf = nullptr;           // the real table of an alias descriptor
  int32_t isVirtual = 0;                  // 1: full-text table (FTS3)
  CXStr options;                          // table-level clauses (a full-text table's
                                          // tokenizer) before the closing ");"
  CExtendibleList<CSQLColumn> columns;    // in definition order; not owned
  CExtendibleList<CSQLTrigger> triggers;  // in definition order; not owned
};

#endif  // SHARED_STORAGE_SQL_SQL_TABLE_H
