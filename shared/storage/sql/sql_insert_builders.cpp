// The INSERT builders of CSQLStatement: values, blobs, BuildInsert, BuildInsertSelect and
// BuildCopyRow (declared in sql_statement_builders.inc).
//
// Security: AddValueMD5 hashes here, in the process, so that only the digest is written
// into the statement: SQL text reaches traces and logs, a password must not.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/ciphers/md5_hex.h"
#include "shared/storage/sql/sql_blob.h"
#include "shared/storage/sql/sql_blob_staging.h"
#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/storage/sql/sql_table.h"

namespace {

// The part without its trailing ",".
void AppendWithoutLastChar(CXStr& out, const CXStr& part) {
  // The part must hold at least one character, or the length would be -1. Both callers return
  // early when either list is empty.
  out.AppendBytes(part.GetLength() - 1, part.GetData());
}

}  // namespace

// Puts a blob into the statement's list and writes its placeholder to out. The number is the
// list's count before the blob is added, so the first blob is $BLOB0 and the second $BLOB1.
bool StageStatementBlob(CSQLStatement& statement, CXStr& out, std::unique_ptr<::CStr> data,
                        int32_t size) {
  const int32_t number = statement.blobs.count;
  // With data the blob takes over the buffer and the size argument is not used; without data the
  // blob is made from the size alone.
  auto blob = data != nullptr ? std::make_unique<CSQLBlob>(std::move(data), -1)
                              : std::make_unique<CSQLBlob>(size);
  // The unique_ptr keeps ownership until the list has accepted the pointer, so a refused blob is
  // freed on return and out is left unchanged.
  if (statement.blobs.SetAt(-1, blob.get()) < 0) return false;
  blob.release();  // the statement owns it until Prepare binds it
  out.Append("$BLOB");
  out.AppendInt64(number);
  return true;
}

// Column and value are added as a pair to two lists that are matched only by position, each entry
// with a trailing comma that the build step removes. An AddValue method must therefore extend both
// lists or neither.
void CSQLStatement::AddValueText(const CXStr& column, SQLValueRef value) {
  insertColumns.AppendStr(column);
  insertColumns.AppendChar(',');
  AppendSQLValue(insertValues, value);
  insertValues.AppendChar(',');
}

void CSQLStatement::AddValueInt(const CXStr& column, int32_t value) {
  AddValueInt64Always(column, value);
}

// A zero is not written at all: the INSERT then does not name the column, and the row gets the
// column's default. Use AddValueInt64Always or AddValueInt where a 0 has to be stored.
void CSQLStatement::AddValueInt64(const CXStr& column, int64_t value) {
  if (value != 0) AddValueInt64Always(column, value);
}

void CSQLStatement::AddValueInt64Always(const CXStr& column, int64_t value) {
  insertColumns.AppendStr(column);
  insertColumns.AppendChar(',');
  insertValues.AppendInt64(value);
  insertValues.AppendChar(',');
}

bool CSQLStatement::AddValueMD5(const CXStr& column, const char* text) {
  // No text means no column in the INSERT, and this counts as success. False is returned only when
  // hashing fails, and then neither list has been touched.
  if (text == nullptr || text[0] == 0) return true;
  char* digest = nullptr;
  if (Md5Hex(static_cast<int32_t>(strlen(text)), text, &digest) != 0) return false;
  insertColumns.AppendStr(column);
  insertColumns.AppendChar(',');
  AppendSQLValue(insertValues, digest);
  insertValues.AppendChar(',');
  // The digest buffer belongs to this method and may be freed only after its text has been written
  // into the values.
  free(digest);
  return true;
}

// The subquery is copied in as SQL, without quoting, so values inside it must already be quoted by
// the caller.
void CSQLStatement::AddValueSubquery(const CXStr& column, const char* subquery) {
  insertColumns.AppendStr(column);
  insertColumns.AppendChar(',');
  insertValues.AppendChar('(');
  insertValues.Append(subquery);
  insertValues.Append("),");
}

// Only the value is quoted; the names are written as they are. Looking up it's by label gives
// (SELECT id FROM kinds WHERE label='it''s').
void CSQLStatement::AddValueLookup(const CXStr& column, const CXStr& selectColumn,
                                   const CXStr& table, const CXStr& whereColumn,
                                   SQLValueRef value) {
  insertColumns.AppendStr(column);
  insertColumns.AppendChar(',');
  insertValues.Append("(SELECT ");
  insertValues.AppendStr(selectColumn);
  insertValues.Append(" FROM ");
  insertValues.AppendStr(table);
  insertValues.Append(" WHERE ");
  insertValues.AppendStr(whereColumn);
  insertValues.AppendChar('=');
  AppendSQLValue(insertValues, value);
  insertValues.Append("),");
}

void CSQLStatement::AddBlobValue(const CXStr& column, std::unique_ptr<::CStr> data, int32_t size) {
  CXStr name;
  // The blob is staged before anything is appended, so on failure the column is left out together
  // with its value.
  if (!StageStatementBlob(*this, name, std::move(data), size)) return;
  insertColumns.AppendStr(column);
  insertColumns.AppendChar(',');
  insertValues.AppendStr(name);
  insertValues.AppendChar(',');
}

void CSQLStatement::AddCopyColumn(const CXStr& column) {
  insertColumns.AppendStr(column);
  insertColumns.AppendChar(',');
  insertValues.AppendStr(column);
  insertValues.AppendChar(',');
}

// With the columns "a,b," and the values "1,'x'," this appends INSERT INTO t (a,b) VALUES(1,'x');
// to the text. Without values or without a table nothing is appended.
void CSQLStatement::BuildInsert() {
  if (insertColumns.GetLength() == 0 || insertValues.GetLength() == 0) return;
  if (tables.GetCount() == 0) return;
  Append("INSERT INTO ");
  Append(tables.GetAt(0));
  Append(" (");
  AppendWithoutLastChar(*this, insertColumns);
  Append(") VALUES(");
  AppendWithoutLastChar(*this, insertValues);
  Append(");\n");
}

// The values list has to start with SELECT, as BuildCopyRow arranges, and the condition must
// already hold a term, since WHERE is always written. The statement ends without a semicolon.
void CSQLStatement::BuildInsertSelect() {
  if (insertColumns.GetLength() == 0 || insertValues.GetLength() == 0) return;
  if (tables.GetCount() == 0) return;
  const char* table = tables.GetAt(0);
  Append("INSERT INTO ");
  Append(table);
  Append(" (");
  AppendWithoutLastChar(*this, insertColumns);
  Append(") ");
  AppendWithoutLastChar(*this, insertValues);
  Append(" FROM ");
  Append(table);
  Append(" WHERE ");
  AppendStr(condition);
}

// Copies the rows with the old key inside the same table under the new key. For a key column list,
// keys 3 and 7 and a further column name, the text begins INSERT INTO t (list,name) SELECT 7,name
// FROM t.
void CSQLStatement::BuildCopyRow(const CSQLTable& table, const CSQLColumn& keyColumn,
                                 int64_t oldKey, int64_t newKey) {
  BeginInsert(table);
  insertValues.SetText("SELECT ");
  for (int32_t index = 0; index < table.columns.count; index++) {
    const CSQLColumn& column = *table.columns.items[index];
    // The automatic key is left out so that the engine gives the copy a fresh one.
    if (column.IsAutoIncrementKey()) continue;
    // The key column counts as found if it is the same object or has the same name, so a separate
    // column object with that name works too.
    if (&column == &keyColumn || column.Compare(keyColumn.GetTextOrEmpty()) == 0) {
      // AddValueInt64 skips zero, so with a newKey of 0 the copy gets the column's default.
      AddValueInt64(column, newKey);
    } else {
      AddCopyColumn(column);
    }
  }
  condition.AppendSQLEqualsInt64(&keyColumn, oldKey, true);
  BuildInsertSelect();
}
