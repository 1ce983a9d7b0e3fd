// Test helper: CTestDocumentIndex, a small database index for the indexer's tests and for
// the test build of kovra: each added file becomes one row (its path and content) of
// "indexdb/documents.db", inside the base's transactions, so commits, deletes and moves
// act on a real database. A file whose content begins with "FAIL" is refused.
//
// Interface: the CDatabaseIndex operations; Documents(dbPath) (the contents of the rows
// committed to a database file, read by a connection of its own); DocumentsDatabase(dir)
// (the database path of an index folder).
#ifndef ARCHIVEINDEX_TESTING_TEST_DOCUMENT_INDEX_H
#define ARCHIVEINDEX_TESTING_TEST_DOCUMENT_INDEX_H

#include <cstdint>
#include <string>
#include <vector>

#include "archiveindex/indexes/database_index.h"

class CTestDocumentIndex : public CDatabaseIndex {
 public:
  ~CTestDocumentIndex() override { Close(); }

  int32_t Open(const char* name, const char* dir, int64_t maxSize) override;
  int32_t AddFile(const char* path, int64_t* bytes, int32_t* count) override;
  int32_t RemoveRecord(int64_t recordId) override;
  int64_t GetEmailCount() override;
};

std::string DocumentsDatabase(const std::string& indexFolder);
std::vector<std::string> Documents(const std::string& databasePath);

#endif  // ARCHIVEINDEX_TESTING_TEST_DOCUMENT_INDEX_H
