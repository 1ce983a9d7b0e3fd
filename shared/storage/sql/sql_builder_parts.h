// Pieces shared by the SQL builders: qualified names, aliases and the list of tables a
// statement or subquery reads from.
//
// Interface:
//   AppendSQLQualifiedName(out, table, column)  [table "."] column, or [table "."] rowid;
//   AppendSQLAlias(out, alias)                  " AS " alias, nothing for null or "";
//   RegisterSQLTable(tables, table, alias)      adds the table (or "table AS alias") once;
//   AppendSQLFromList(out, tables)              the tables joined by ",";
//   AppendWithSemicolon(out, text)              the text and ";";
//   AssignText(out, other)                      out becomes a copy of other.
//
// Security: every text here is SQL text (names of the schema descriptors and program
// constants); none of it is quoted. Values never pass through these functions.
#ifndef SHARED_STORAGE_SQL_SQL_BUILDER_PARTS_H
#define SHARED_STORAGE_SQL_SQL_BUILDER_PARTS_H

#include <cstdint>

class CXStr;
class CXSZList;

// True for a non-null name with at least one byte.
bool IsSQLNameGiven(const CXStr* name);

void AppendSQLQualifiedName(CXStr& out, const CXStr* table, const CXStr* column);
void AppendSQLAlias(CXStr& out, const char* alias);

// With an alias adds "table AS alias"; without, the table's name, except for an alias
// descriptor (a CSQLTable whose aliasOf is set), which its owner registers itself as
// "real AS alias". Nothing is added twice (byte-wise comparison) and a missing table adds
// nothing.
void RegisterSQLTable(CXSZList& tables, const CXStr* table, const char* alias);

void AppendSQLFromList(CXStr& out, CXSZList& tables);

void AppendWithSemicolon(CXStr& out, const char* text);
void AssignText(CXStr& out, const CXStr& other);

#endif  // SHARED_STORAGE_SQL_SQL_BUILDER_PARTS_H
