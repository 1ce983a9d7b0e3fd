// Tests of CEmailStoreIndex against real database files: creation and reopening, the
// indexed-since time, address reference counts, bound values, state changes, and the
// write batches' commits as another connection sees them.
#include "shared/stores/email_store_index.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

class EmailStoreIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { index.SetPath(path.c_str()); }

  // Rows of the store in the state (-1 all); -1 when the count fails.
  int64_t Rows(int64_t store, int32_t state) {
    int64_t count = -1;
    return index.CountByState(store, state, nullptr, count) == 0 ? count : -1;
  }

  int64_t Count(const std::string& sql) {
    index.CommitTransaction();
    return SqlInt(path, sql);
  }

  ScopedTestFolder root;
  std::string path = root.Join("data/emailstore.db");
  CEmailStoreIndex index;
};

TEST_F(EmailStoreIndexTest, NewFileGetsTablesIndexesAndTriggers) {
  ASSERT_EQ(index.Open(1), 1);
  EXPECT_EQ(index.GetIndexedSince(), 0);
  index.Flush(1);
  for (const char* name : {"tabStore", "tabEmailAddress", "tabEmailHeaders", "tabRcptAddr",
                           "trgdeltabRcptAddr", "trgdeltabEmailHeaders",
                           "indtabEmailAddressszAddress", "indtabEmailHeadersuidStore",
                           "indtabEmailHeadersszUID", "indtabRcptAddruidEmail"}) {
    EXPECT_EQ(SqlInt(path, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") +
                               name + "'"),
              1)
        << name;
  }
}

TEST_F(EmailStoreIndexTest, EmptyFileIsRebuiltAndExistingFileKeepsItsCommitTime) {
  std::filesystem::create_directories(root.Join("data"));
  std::ofstream(path).close();  // zero length: taken for a missing file
  ASSERT_EQ(index.Open(1), 1);
  int64_t store = 0;
  ASSERT_EQ(index.RegisterStore("sent", store), kIndexOk);
  index.Flush(1);
  EXPECT_EQ(SqlInt(path, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), 2);

  // Reopened, the index answers the time of the last commit (the file's), not the time of
  // opening: e-mails written after it may have lost their rows.
  utimbuf times{1000000000, 1000000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  ASSERT_EQ(index.Open(1), 1);
  EXPECT_EQ(index.GetIndexedSince(), 1000000000);
  int64_t again = 0;
  ASSERT_EQ(index.RegisterStore("sent", again), kIndexOk);
  EXPECT_EQ(again, store);
  int64_t other = 0;
  ASSERT_EQ(index.RegisterStore("error", other), kIndexOk);
  EXPECT_NE(other, store);
}

TEST_F(EmailStoreIndexTest, AddressesAreSharedAndCountedAndDeletesLowerTheCounts) {
  int64_t store = 0;
  ASSERT_EQ(index.RegisterStore("", store), kIndexOk);
  auto first = MakeTestEmail("e1", "Ann@Example.org", {"bob@example.net", "carl@example.net"},
                             "<ANN@example.ORG>");
  auto second = MakeTestEmail("e2", "", {"bob@example.net"});
  ASSERT_EQ(index.InsertEmail(store, first.get()), kIndexOk);
  ASSERT_EQ(index.InsertEmail(store, second.get()), kIndexOk);
  // e1: sender and From are one address (case aside); e2 has no sender: "_na_".
  EXPECT_EQ(Count("SELECT nRefs FROM tabEmailAddress WHERE szAddress='ann@example.org'"), 3);
  EXPECT_EQ(Count("SELECT nRefs FROM tabEmailAddress WHERE szAddress='_na_'"), 1);
  EXPECT_EQ(Count("SELECT nRefs FROM tabEmailAddress WHERE szAddress='bob@example.net'"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tabRcptAddr"), 3);

  ASSERT_EQ(index.DeleteRowByUID("e1"), kIndexOk);
  EXPECT_EQ(Count("SELECT nRefs FROM tabEmailAddress WHERE szAddress='ann@example.org'"), 1);
  EXPECT_EQ(Count("SELECT nRefs FROM tabEmailAddress WHERE szAddress='bob@example.net'"), 1);
  EXPECT_EQ(Count("SELECT nRefs FROM tabEmailAddress WHERE szAddress='carl@example.net'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tabRcptAddr"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tabEmailHeaders"), 1);
}

TEST_F(EmailStoreIndexTest, HostileTextsAreStoredAsTheyAreAndChangeNoStatement) {
  int64_t store = 0;
  ASSERT_EQ(index.RegisterStore("x'); DROP TABLE tabStore; --", store), kIndexOk);
  const std::string hostile = "a'b\"c%_\\$_PRM1');DELETE FROM tabEmailHeaders;--";
  auto email = MakeTestEmail(hostile, "x'@example.org", {"y'--@example.org"}, "z@example.org");
  email->SetSubject("sub'ject\twith\r\n\ttabs");
  email->SetProperty("reason", hostile.c_str());
  ASSERT_EQ(index.InsertEmail(store, email.get()), kIndexOk);
  auto other = MakeTestEmail("plain", "", {});
  ASSERT_EQ(index.InsertEmail(store, other.get()), kIndexOk);
  ASSERT_EQ(index.SetStateByUID(hostile.c_str(), kEmailRowDeleted), kIndexOk);
  EXPECT_TRUE(index.HasRow(store, hostile.c_str()));
  index.Flush(1);
  EXPECT_EQ(SqlTexts(path, "SELECT szReason FROM tabEmailHeaders WHERE nFlags=1"),
            std::vector<std::string>{hostile});
  EXPECT_EQ(SqlTexts(path, "SELECT szSubj FROM tabEmailHeaders WHERE nFlags=1"),
            std::vector<std::string>{"sub'ject with tabs"});
  EXPECT_EQ(SqlInt(path, "SELECT COUNT(*) FROM tabEmailHeaders"), 2);
  EXPECT_EQ(SqlTexts(path, "SELECT szName FROM tabStore"),
            std::vector<std::string>{"x'); DROP TABLE tabStore; --"});
}

TEST_F(EmailStoreIndexTest, StateChangesSelectByStoreStateAgeAndCount) {
  int64_t a = 0;
  int64_t b = 0;
  index.RegisterStore("a", a);
  index.RegisterStore("b", b);
  for (int n = 0; n < 5; n++) {
    auto email = MakeTestEmail("a" + std::to_string(n), "", {});
    index.InsertEmail(a, email.get());
  }
  auto inB = MakeTestEmail("b0", "", {});
  index.InsertEmail(b, inB.get());
  EXPECT_EQ(index.SetStoreState(a, false, 0, 0, -1, 0), kIndexFailed);  // nothing selects
  ASSERT_EQ(index.SetStoreState(a, false, 2, 0, kEmailRowActive, kEmailRowDeleted), kIndexOk);
  EXPECT_EQ(Rows(a, kEmailRowDeleted), 2);
  ASSERT_EQ(index.SetStoreState(a, true, 0, 0, kEmailRowDeleted, kEmailRowToPurge), kIndexOk);
  EXPECT_EQ(Rows(a, kEmailRowToPurge), 2);
  // Every row changed before a time in the future.
  ASSERT_EQ(index.SetStoreState(a, false, 0, 4000000000, kEmailRowActive, kEmailRowDeleted),
            kIndexOk);
  EXPECT_EQ(Rows(a, kEmailRowDeleted), 3);
  EXPECT_EQ(Rows(b, kEmailRowActive), 1);

  CInt64FixedArray uids(0);
  CSZList ids;
  ASSERT_EQ(index.SelectPurgeBatch(a, 10, uids, ids), kIndexOk);
  EXPECT_EQ(uids.count, 2);
  ASSERT_EQ(index.DeleteRowsByIds(uids), kIndexOk);
  EXPECT_EQ(Rows(a, -1), 3);

  ASSERT_EQ(index.MoveRowToStore("b0", a), kIndexOk);
  EXPECT_EQ(Rows(a, kEmailRowActive), 1);
  CXStr key;
  ASSERT_EQ(index.LookupStoreOfId("b0", key), kIndexOk);
  EXPECT_STREQ(key.GetTextOrEmpty(), "a");

  // After a flush the state changes do not reopen the database.
  index.Flush(1);
  EXPECT_EQ(index.SetStateByUID("a4", kEmailRowActive), kIndexFailed);
  EXPECT_FALSE(index.IsOpen());
  EXPECT_EQ(Rows(a, -1), 4);  // a query reopens it
  EXPECT_EQ(index.SetStateByUID("a4", kEmailRowActive), kIndexOk);
}

// Another connection sees committed rows only; the batch holds an exclusive lock
// meanwhile.
bool Visible(const std::string& path, int64_t rows) {
  return SqlInt(path, "SELECT COUNT(*) FROM tabEmailHeaders") == rows;
}

TEST_F(EmailStoreIndexTest, BatchCommitsAtItsSizeAndOnTheIdleTick) {
  index.batchMaxOps = 20;
  // No timed commit while the size is tested: twenty e-mails may take more than a second
  // on a slow or instrumented build.
  index.batchMaxSeconds = 3600;
  int64_t store = 0;
  index.RegisterStore("", store);
  for (int n = 0; n < 20; n++) {
    auto email = MakeTestEmail("s" + std::to_string(n), "", {});
    index.InsertEmail(store, email.get());
  }
  EXPECT_TRUE(Visible(path, 20));  // the 20th operation committed the batch

  index.batchMaxSeconds = 1;
  auto late = MakeTestEmail("late", "", {});
  index.InsertEmail(store, late.get());
  EXPECT_FALSE(Visible(path, 21));
  // No further write comes: the idle tick commits once the batch is a second old.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Visible(path, 21) && std::chrono::steady_clock::now() < deadline) {
    index.CommitIfDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(Visible(path, 21));
}

}  // namespace
