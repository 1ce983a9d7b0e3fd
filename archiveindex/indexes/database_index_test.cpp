// The database index base, through the test document index: the header file and folders
// of a new index, the transaction and commit policy, deleting and moving the whole index
// (also the moves that must fail without losing it), and the query options of a request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiveindex/indexes/database_index.h"
#include "archiveindex/indexes/index_query_options.h"
#include "archiveindex/testing/test_document_index.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_request.h"

namespace {

// Adds a document file with the given content; the index's result.
int32_t AddDocument(CDatabaseIndex& index, const ScopedTestFolder& folder, const std::string& name,
                    const std::string& content) {
  const std::string path = folder.Join(name);
  WriteTestFile(path, content);
  // The index needs somewhere to put these totals, but the tests judge an add by its result code
  // alone. The file has been written by now, so a name used again carries the new content.
  int64_t bytes = 0;
  int32_t count = 0;
  return index.AddFile(path.c_str(), &bytes, &count);
}

TEST(DatabaseIndex, ANewIndexGetsItsFoldersAndATwentyByteHeader) {
  // Declared before the index and so destroyed after it: the index's destructor still commits and
  // saves its header below this folder.
  ScopedTestFolder folder;
  CTestDocumentIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("emlindex").c_str(), 0x8000000), 0);
  EXPECT_TRUE(std::filesystem::is_directory(folder.Join("emlindex/indexdb")));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Join("emlindex/data")));
  // Read while the index is still open, so Open itself must have written the header.
  const std::string header = ReadTestFile(folder.Join("emlindex/emlindexer.mih"));
  // Next id 1 (8 bytes), kind 2, two zero dates, little-endian.
  EXPECT_EQ(header, std::string("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0", 20));

  // The later date comes first, so the second call has to lower the earliest date and leave the
  // latest alone. The 0 must change neither, or the earliest date would come back as 0.
  index.UpdateDateRange(1700000000);
  index.UpdateDateRange(1600000000);
  index.UpdateDateRange(0);
  ASSERT_EQ(AddDocument(index, folder, "a.eml", "first"), 0);
  // Commit saves the header after the database transaction has ended. That puts the dates and the
  // next id on disk, where the second index reads them while the first is still open. The one
  // document took id 1, hence the expected 2.
  index.Commit();
  CTestDocumentIndex reopened;
  ASSERT_EQ(reopened.Open("emlindexer", folder.Join("emlindex").c_str(), 0x8000000), 0);
  EXPECT_EQ(reopened.GetHeader().nextRecordId, 2u);
  EXPECT_EQ(reopened.GetHeader().earliestDate, 1600000000);
  EXPECT_EQ(reopened.GetHeader().latestDate, 1700000000);
}

TEST(DatabaseIndex, ChangesStayInOneTransactionUntilTheLimitAskForACommit) {
  ScopedTestFolder folder;
  CTestDocumentIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("idx").c_str(), 0), 0);
  // With no transaction open the count is -1, and NeedsCommit answers false before it looks at the
  // age.
  EXPECT_FALSE(index.NeedsCommit());
  // The change that begins the transaction sets the count to 0 and each later one adds 1, so the
  // 1001 documents of this loop leave it at 1000. NeedsCommit asks for more than the limit, so
  // 1000 is still false and the next add, at 1001, turns it true. The loop must finish within
  // kCommitAgeSeconds, or the age alone would ask for the commit.
  for (int n = 0; n <= kDefaultChangeLimit; n++) {
    ASSERT_EQ(AddDocument(index, folder, "d.eml", "doc " + std::to_string(n)), 0);
  }
  EXPECT_EQ(index.GetTransactionCount(), kDefaultChangeLimit);
  EXPECT_FALSE(index.NeedsCommit());
  ASSERT_EQ(AddDocument(index, folder, "d.eml", "one more"), 0);
  EXPECT_TRUE(index.NeedsCommit());
  // Nothing is visible to another connection before the commit, everything after it.
  const std::string database = DocumentsDatabase(folder.Join("idx"));
  index.Commit();
  EXPECT_EQ(index.GetTransactionCount(), -1);
  EXPECT_FALSE(index.NeedsCommit());
  // 1001 documents from the loop and the one after it: the limit plus 2.
  EXPECT_EQ(Documents(database).size(), static_cast<size_t>(kDefaultChangeLimit + 2));
}

TEST(DatabaseIndex, UncommittedDocumentsAreNotInTheFileAndCommittedOnesAre) {
  ScopedTestFolder folder;
  CTestDocumentIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("idx").c_str(), 0), 0);
  ASSERT_EQ(AddDocument(index, folder, "a.eml", "kept"), 0);
  index.Commit();
  // The commit above ended its transaction, so this add begins a new one. It is an immediate
  // transaction, which lets the reader below in while it is open.
  ASSERT_EQ(AddDocument(index, folder, "b.eml", "pending"), 0);
  // The transaction is open: another connection never sees "pending" yet.
  for (const std::string& document : Documents(DocumentsDatabase(folder.Join("idx")))) {
    EXPECT_NE(document, "pending");
  }
  index.Commit();
  EXPECT_EQ(Documents(DocumentsDatabase(folder.Join("idx"))),
            (std::vector<std::string>{"kept", "pending"}));
}

TEST(DatabaseIndex, DeleteEmptiesTheIndexRestartsTheIdsAndKeepsTheDates) {
  ScopedTestFolder folder;
  CTestDocumentIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("idx").c_str(), 0), 0);
  index.UpdateDateRange(1500000000);
  ASSERT_EQ(AddDocument(index, folder, "a.eml", "one"), 0);
  ASSERT_EQ(AddDocument(index, folder, "b.eml", "two"), 0);
  index.Commit();
  ASSERT_EQ(index.DeleteIndex(), 0);
  EXPECT_TRUE(index.IsOpen());
  // The ids start again at 1, while the earliest date set before the delete stays in the header.
  EXPECT_EQ(index.GetHeader().nextRecordId, 1u);
  EXPECT_EQ(index.GetHeader().earliestDate, 1500000000);
  EXPECT_EQ(index.GetEmailCount(), 0);
  // Adding again shows that the database is usable after the delete. The document takes id 1,
  // which moves the next id to 2, and the deleted rows must not come back.
  ASSERT_EQ(AddDocument(index, folder, "c.eml", "three"), 0);
  index.Commit();
  EXPECT_EQ(index.GetHeader().nextRecordId, 2u);
  EXPECT_EQ(Documents(DocumentsDatabase(folder.Join("idx"))), std::vector<std::string>{"three"});
}

TEST(DatabaseIndex, MoveTakesTheWholeIndexAlongAndReopensThere) {
  ScopedTestFolder folder;
  CTestDocumentIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("old/idx").c_str(), 0), 0);
  ASSERT_EQ(AddDocument(index, folder, "a.eml", "moved along"), 0);
  index.Commit();
  // The same folder, with a slash added, and an empty target both answer 1: nothing is moved.
  EXPECT_EQ(index.MoveIndexIfDifferent(folder.Join("old/idx/").c_str()), 1);
  EXPECT_EQ(index.MoveIndexIfDifferent(""), 1);
  // Neither "new" nor "deeper" exists yet, so the move has to make the parent folders too.
  ASSERT_EQ(index.MoveIndexIfDifferent(folder.Join("new/deeper/idx").c_str()), 0);
  EXPECT_TRUE(index.IsOpen());
  EXPECT_EQ(std::string(index.GetFolder()), folder.Join("new/deeper/idx/"));
  EXPECT_FALSE(std::filesystem::exists(folder.Join("old/idx/emlindexer.mih")));
  EXPECT_EQ(index.GetEmailCount(), 1);
  // An add after the move must land in the database at the new place, next to the document that
  // came along.
  ASSERT_EQ(AddDocument(index, folder, "b.eml", "added after"), 0);
  index.Commit();
  EXPECT_EQ(Documents(DocumentsDatabase(folder.Join("new/deeper/idx"))),
            (std::vector<std::string>{"moved along", "added after"}));
}

TEST(DatabaseIndex, AMoveThatCannotBeDoneFailsAndLeavesTheIndexOpenWhereItWas) {
  ScopedTestFolder folder;
  CTestDocumentIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("idx").c_str(), 0), 0);
  ASSERT_EQ(AddDocument(index, folder, "a.eml", "stays"), 0);
  index.Commit();
  std::filesystem::create_directories(folder.Join("taken"));
  WriteTestFile(folder.Join("taken/other.db"), "another index's file");
  // One target already holds a foreign file, the other lies inside the index's own folder. Both
  // are tried on the same index, so the first refusal must leave it fit for the second.
  const std::string targets[] = {folder.Join("taken"), folder.Join("idx/inside")};
  for (const std::string& target : targets) {
    EXPECT_EQ(index.MoveIndex(target.c_str()), kIndexResultFailed) << target;
    EXPECT_NE(std::string(index.GetLastErrorText()), "") << target;
    EXPECT_TRUE(index.IsOpen()) << target;
    EXPECT_EQ(std::string(index.GetFolder()), folder.Join("idx/")) << target;
    EXPECT_EQ(index.GetEmailCount(), 1) << target;
  }
  EXPECT_EQ(ReadTestFile(folder.Join("taken/other.db")), "another index's file");
}

// A query string and what GetQueryOptions must make of it; dedup is the return value, the others
// are its output arguments.
struct QueryCase {
  const char* query;
  int32_t start;
  int32_t length;
  int32_t threshold;
  int32_t sort;
  bool dedup;
};

TEST(DatabaseIndex, QueryOptionsComeFromTheRequestWithTheirFallbacks) {
  // A batchstart of 0 gives way to startfrom, and batchlength wins over count. A count of 0 falls
  // back to 25, a negative threshold to 0, and a length too large for 32 bits is capped at
  // 2147483647. For sort, a leading minus negates the code, the first key of a list decides, and
  // the case matters: "Weight" gives 0.
  const QueryCase cases[] = {
      {"", 0, 25, 0, 0, true},
      {"batchstart=0&startfrom=5", 5, 25, 0, 0, true},
      {"batchstart=7&startfrom=5&batchlength=10&count=3", 7, 10, 0, 0, true},
      {"count=0", 0, 25, 0, 0, true},
      {"count=40&thresh=-3", 0, 40, 0, 0, true},
      {"thresh=12&dedup=no", 0, 25, 12, 0, false},
      {"dedup=", 0, 25, 0, 0, true},
      {"dedup=yes&batchstart=x", 0, 25, 0, 0, true},
      {"sort=-date%2Cweight", 0, 25, 0, -2, true},
      {"sort=size", 0, 25, 0, 3, true},
      {"sort=-length", 0, 25, 0, -3, true},
      {"sort=weight", 0, 25, 0, 1, true},
      {"sort=-weight", 0, 25, 0, -1, true},
      {"sort=Weight", 0, 25, 0, 0, true},
      {"batchlength=99999999999", 0, 2147483647, 0, 0, true},
  };
  // This index is not opened; the options have to come from the request alone.
  CTestDocumentIndex index;
  for (const QueryCase& row : cases) {
    const std::string raw = std::string("GET /?action=query&") + row.query + " HTTP/1.0\r\n\r\n";
    CStr text(static_cast<int32_t>(raw.size()), raw.data());
    CHTTPRequest request;
    request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
    // Start values that no row expects, so an output left unset fails its check. Sort begins at -9
    // because -1 is a real result, that of "-weight".
    int32_t start = -1;
    int32_t length = -1;
    int32_t threshold = -1;
    int32_t sort = -9;
    EXPECT_EQ(index.GetQueryOptions(request, &start, &length, &threshold, &sort), row.dedup)
        << row.query;
    EXPECT_EQ(start, row.start) << row.query;
    EXPECT_EQ(length, row.length) << row.query;
    EXPECT_EQ(threshold, row.threshold) << row.query;
    EXPECT_EQ(sort, row.sort) << row.query;
  }
}

}  // namespace
