// The test index of the indexer's tests (see test_document_index.h).
#include "archiveindex/testing/test_document_index.h"

#include <sqlite3.h>

#include <memory>

#include "shared/base/files/whole_files.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/storage/sql/sql_value_quoting.h"

namespace {

// A small document index kept in an SQLite table, one row per added file, with the row id serving
// as the record number. The methods of the class work through the connection inherited from the
// base and take the index lock first. Documents() stands apart: it opens the file read-only by
// itself and so sees committed rows only. Open must succeed before files are added.
constexpr char kDatabaseName[] = "indexdb/documents.db";

}  // namespace

std::string DocumentsDatabase(const std::string& indexFolder) {
  // An empty folder gets no slash, which would turn the relative path into one from the root; "a"
  // and "a/" both give "a/indexdb/documents.db".
  return indexFolder + (indexFolder.empty() || indexFolder.back() == '/' ? "" : "/") + kDatabaseName;
}

std::vector<std::string> Documents(const std::string& databasePath) {
  std::vector<std::string> contents;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT content FROM documents ORDER BY rowid", -1, &statement,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        contents.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(statement);
  }
  // Reached after a failed open too, since SQLite usually hands back a handle even then and it
  // must be released.
  sqlite3_close(db);
  return contents;
}

int32_t CTestDocumentIndex::Open(const char* name, const char* dir, int64_t maxSize) {
  CSingleLock lock(&GetIndexLock(), 1);
  const int32_t result = CDatabaseIndex::Open(name, dir, maxSize);
  // The base opens first, and only then is GetFolder() asked for the database's place.
  if (result != 0) return result;
  const std::string path = DocumentsDatabase(GetFolder());
  if (database.OpenOrCreate(path.c_str()) != 0 ||
      !IsSQLSuccess(database.ExecuteText(
          "CREATE TABLE IF NOT EXISTS documents (path TEXT, content TEXT)"))) {
    SetLastError("cannot open '%s'", path.c_str());
    return -2;
  }
  return 0;
}

int32_t CTestDocumentIndex::AddFile(const char* path, int64_t* bytes, int32_t* count) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) {
    SetLastError("the index is not open");
    return -1;
  }
  std::unique_ptr<CStr> content = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (content == nullptr || content->GetLength() == 0) {
    SetLastError("cannot read '%s'", path);
    return -1;
  }
  // Only a match at the very start refuses the file: "xFAIL" is stored.
  if (content->Find("FAIL") == content->GetData()) {
    SetLastError("the test index refuses '%s'", path);
    return -1;
  }
  // Unreadable, empty and refused files have returned by now, so they count as no change.
  CountChange();
  CXStr sql("INSERT INTO documents (path, content) VALUES ('");
  AppendSQLEscaped(sql, path);
  sql.Append("', '");
  AppendSQLEscaped(sql, content->GetTextOrEmpty());
  sql.Append("')");
  if (!IsSQLSuccess(database.ExecuteText(sql.GetTextOrEmpty()))) {
    SetLastError("cannot store '%s'", path);
    return -1;
  }
  // The first row of a new table has id 1, which makes the next record id 2.
  Header().nextRecordId = static_cast<uint64_t>(database.GetLastInsertRowId()) + 1;
  *bytes = content->GetLength();
  *count = 1;
  return 0;
}

int32_t CTestDocumentIndex::RemoveRecord(int64_t recordId) {
  CSingleLock lock(&GetIndexLock(), 1);
  CountChange();
  CXStr sql("DELETE FROM documents WHERE rowid=");
  sql.AppendInt64(recordId);
  int32_t changes = 0;
  // A delete that matches no row succeeds in SQL, so the change count tells an unknown id apart:
  // removing the same record twice gives 0, then -2.
  if (!IsSQLSuccess(database.ExecuteText(sql.GetTextOrEmpty(), &changes)) || changes == 0) {
    return -2;
  }
  return 0;
}

int64_t CTestDocumentIndex::GetEmailCount() {
  CSingleLock lock(&GetIndexLock(), 1);
  sqlite3_stmt* statement = nullptr;
  int64_t count = 0;
  constexpr char kCount[] = "SELECT count(*) FROM documents";
  if (database.Prepare(sizeof(kCount) - 1, kCount, &statement) == 0 &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return count;
}
