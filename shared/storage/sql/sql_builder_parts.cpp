// Pieces shared by the SQL builders (see sql_builder_parts.h).
#include "shared/storage/sql/sql_builder_parts.h"

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/sql/sql_table.h"

// Builds small pieces of SQL by appending to a string the caller owns, so the order of calls is
// the order in the statement. Null and empty names count alike as missing. The qualified-name and
// table-list helpers both depend on that test to leave out a missing table.
bool IsSQLNameGiven(const CXStr* name) { return name != nullptr && name->GetLength() > 0; }

void AppendSQLQualifiedName(CXStr& out, const CXStr* table, const CXStr* column) {
  if (IsSQLNameGiven(table)) {
    out.AppendStr(*table);
    out.AppendChar('.');
  }
  if (IsSQLNameGiven(column)) {
    out.AppendStr(*column);
  } else {
    out.Append("rowid");
  }
}

void AppendSQLAlias(CXStr& out, const char* alias) {
  if (alias == nullptr || alias[0] == 0) return;
  out.Append(" AS ");
  out.Append(alias);
}

void RegisterSQLTable(CXSZList& tables, const CXStr* table, const char* alias) {
  if (!IsSQLNameGiven(table)) return;
  // Table files with alias f is stored as "files AS f", a different entry from plain "files", so a
  // self-join can list both.
  CXStr entry(*table);
  if (alias != nullptr && alias[0] != 0) {
    AppendSQLAlias(entry, alias);
  } else {
    const auto* descriptor = dynamic_cast<const CSQLTable*>(table);
    if (descriptor != nullptr && descriptor->aliasOf != nullptr) return;
  }
  if (tables.Find(entry.GetTextOrEmpty(), CompareTextExact) < 0) tables.AddStr(entry);
}

void AppendSQLFromList(CXStr& out, CXSZList& tables) { tables.Join(out, ",", false, false); }

void AppendWithSemicolon(CXStr& out, const char* text) {
  out.Append(text);
  out.AppendChar(';');
}

void AssignText(CXStr& out, const CXStr& other) { out.Assign(other); }
