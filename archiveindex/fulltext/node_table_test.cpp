// The value store: inline postings that become lists and back, removed values, range
// lookups with a value limit, the number-store interface of the keyword store, and the
// whole store beside SQLite (one indexed table of value and posting) through 100,000
// random adds and removes, checked before and after commits and after a reopen.
#include "archiveindex/fulltext/node_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archiveindex/fulltext/keyword_hits.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The parameters the full-text index opens its value stores with.
constexpr uint32_t kBlockSize = 16;
constexpr uint32_t kCapacity = 1000000;
constexpr uint32_t kCacheEntries = 20000;
constexpr uint32_t kMemory = 0x800000;

uint64_t Posting(uint32_t record, uint32_t field, uint32_t occurrence = 0) {
  return MakePosting(record, ((occurrence << 18) & 0x3FFFFFF) | ((field << 4) & 0x3FFFF));
}

std::vector<uint64_t> Postings(const CLinkList* list) {
  if (list == nullptr || list->count == 0) return {};
  return std::vector<uint64_t>(list->links.get(), list->links.get() + list->count);
}

std::vector<uint64_t> LookupAll(CNodeTable& table, uint32_t value) {
  CPostingList list;
  uint32_t count = 0;
  if (table.Lookup(value, list, count) != 0) return {};
  EXPECT_EQ(count, list->count);
  return Postings(list.get());
}

std::vector<uint64_t> Range(CNodeTable& table, uint32_t from, uint32_t to, uint32_t limit, bool readOnly) {
  CPostingList list = table.NewResultList();
  if (readOnly) {
    table.LookupRangeReadOnly(from, to, *list);
  } else {
    table.LookupRange(from, to, limit, *list);
  }
  return Postings(list.get());
}

TEST(NodeTable, ASecondPostingMakesAListAndRemovingOneMakesItInlineAgain) {
  ScopedTestFolder folder;
  CNodeTable table;
  ASSERT_EQ(table.Open(folder.Path().c_str(), "num", kBlockSize, kCapacity, 0, kCacheEntries, kMemory), 0);
  ASSERT_EQ(table.Add(42, Posting(7, 3)), 0);
  CTermEntry* entry = table.GetEntry(table.FindKey(42));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->word, 1u);
  EXPECT_EQ(entry->value, Posting(7, 3));
  ASSERT_EQ(table.Add(42, Posting(9, 3)), 0);
  EXPECT_EQ(table.GetEntry(table.FindKey(42))->word, 2u);
  table.Flush();
  EXPECT_NE(table.GetEntry(table.FindKey(42))->value, Posting(7, 3));  // the list's place now
  EXPECT_EQ(LookupAll(table, 42), (std::vector<uint64_t>{Posting(7, 3), Posting(9, 3)}));

  ASSERT_EQ(table.Remove(42, Posting(7, 3)), 0);
  entry = table.GetEntry(table.FindKey(42));
  EXPECT_EQ(entry->word, 1u);
  EXPECT_EQ(entry->value, Posting(9, 3));
  EXPECT_EQ(table.Remove(42, Posting(7, 3)), -1);

  // The last posting takes the value out of the B-tree.
  ASSERT_EQ(table.Remove(42, Posting(9, 3)), 0);
  EXPECT_EQ(table.FindKey(42), 0u);
  CPostingList list;
  uint32_t count = 9;
  EXPECT_EQ(table.Lookup(42, list, count), -2);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(list);
}

TEST(NodeTable, ARangeReadsItsValuesInOrderUpToTheLimit) {
  ScopedTestFolder folder;
  CNodeTable table;
  ASSERT_EQ(table.Open(folder.Path().c_str(), "ln", kBlockSize, kCapacity, 0, kCacheEntries, kMemory), 0);
  table.Add(150, Posting(2, 1));
  table.Add(150, Posting(5, 1));
  table.Add(120, Posting(4, 2));
  table.Add(201, Posting(1, 1));
  table.Add(99, Posting(3, 1));
  // Record order, then field: record 4's two fields in field order.
  table.Add(180, Posting(4, 1));
  EXPECT_EQ(Range(table, 100, 200, 1, false), (std::vector<uint64_t>{Posting(4, 2)}));
  EXPECT_EQ(Range(table, 100, 200, 0, false),
            (std::vector<uint64_t>{Posting(2, 1), Posting(4, 1), Posting(4, 2), Posting(5, 1)}));
  EXPECT_EQ(Range(table, 100, 200, 2, false), (std::vector<uint64_t>{Posting(2, 1), Posting(4, 2), Posting(5, 1)}));
  // The read side shows the store as of the last flush.
  EXPECT_TRUE(Range(table, 0, 0xFFFFFFFF, 0, true).empty());
  table.Flush();
  EXPECT_EQ(Range(table, 0, 0xFFFFFFFF, 0, true).size(), 6u);
  EXPECT_TRUE(Range(table, 300, 200, 0, false).empty());
}

TEST(NodeTable, NumbersOfTheKeywordStoreBecomeOneCursorPerValue) {
  ScopedTestFolder folder;
  CNodeTable table;
  ASSERT_EQ(table.Open(folder.Path().c_str(), "num", kBlockSize, kCapacity, 0, kCacheEntries, kMemory), 0);
  CKeywordNumberStore& numbers = table;
  numbers.AddNumber(2010, 1, 0);
  numbers.AddNumber(2010, 2, 0);
  numbers.AddNumber(2012, 3, 0);
  numbers.AddNumber(1999, 4, 0);
  numbers.RemoveNumber(2012, 3, 0);
  numbers.AddNumber(2011, 5, 0);
  CKeywordHits hits(0);
  numbers.LookupNumbers(2000, 2020, hits);
  ASSERT_EQ(hits.GetCursorCount(), 2);
  EXPECT_EQ(hits.GetCursor(0).count, 2u);
  EXPECT_EQ(hits.GetCursor(1).count, 1u);
}

// --- Beside SQLite ---------------------------------------------------------------------

class PostingOracle {
 public:
  PostingOracle() {
    sqlite3_open(":memory:", &db);
    Execute("CREATE TABLE posting(value INTEGER, record INTEGER, word INTEGER)");
    Execute("CREATE INDEX posting_value ON posting(value)");
    Execute("BEGIN");
  }
  ~PostingOracle() { sqlite3_close(db); }

  void Execute(const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  void Change(bool add, uint32_t value, uint64_t posting) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       add ? "INSERT INTO posting VALUES(?1, ?2, ?3)"
                           : "DELETE FROM posting WHERE rowid IN "
                             "(SELECT rowid FROM posting WHERE value=?1 AND record=?2 AND word=?3 LIMIT 1)",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, value);
    sqlite3_bind_int64(statement, 2, static_cast<int64_t>(PostingRecord(posting)));
    sqlite3_bind_int64(statement, 3, static_cast<int64_t>(posting >> 32));
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
  }

  // The postings of the first `limit` values (all when 0) from `from` to `to` that have
  // any, in posting order.
  std::vector<uint64_t> Range(uint32_t from, uint32_t to, uint32_t limit) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT record, word FROM posting WHERE value IN (SELECT DISTINCT value FROM posting "
                       "WHERE value BETWEEN ?1 AND ?2 ORDER BY value LIMIT ?3) ORDER BY record, word",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, from);
    sqlite3_bind_int64(statement, 2, to);
    sqlite3_bind_int64(statement, 3, limit == 0 ? -1 : limit);
    std::vector<uint64_t> postings;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const uint64_t record = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
      const uint64_t word = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
      postings.push_back((word << 32) | (record & 0xFFFFFFFF));
    }
    sqlite3_finalize(statement);
    return postings;
  }

 private:
  sqlite3* db = nullptr;
};

struct StoreSize {
  uint32_t cacheEntries;
  uint32_t memory;
};

// Every value alone and a set of ranges, with and without a limit: the write side
// always, the read side when the store was just flushed.
void ExpectSameAsOracle(CNodeTable& table, PostingOracle& oracle, bool flushed, uint32_t seed,
                        const std::string& when) {
  for (uint32_t value = 0; value < 1000; value++) {
    ASSERT_EQ(LookupAll(table, value), oracle.Range(value, value, 0)) << when << ", value " << value;
  }
  std::mt19937 random(seed);
  for (int n = 0; n < 100; n++) {
    const uint32_t from = random() % 1000;
    const uint32_t to = from + random() % 100;
    const uint32_t limit = n % 2 == 0 ? 0 : 1 + random() % 10;
    ASSERT_EQ(Range(table, from, to, limit, false), oracle.Range(from, to, limit))
        << when << ", " << from << "-" << to << " limit " << limit;
    if (flushed) {
      ASSERT_EQ(Range(table, from, to, 0, true), oracle.Range(from, to, 0)) << when << ", read side " << from;
    }
  }
}

TEST(NodeTable, AddsRemovesAndLookupsAgreeWithSQLite) {
  // The index's own cache sizes, and caches so small that entries and lists are written
  // out and read back all the time.
  for (const StoreSize size : {StoreSize{kCacheEntries, kMemory}, StoreSize{40, 16384}}) {
    SCOPED_TRACE(size.cacheEntries);
    ScopedTestFolder folder;
    PostingOracle oracle;
    std::mt19937 random(4711);
    // What the table holds: a list to pick a random one from, a set to look one up in
    // (a search of the list made the 100,000 steps quadratic).
    std::vector<std::pair<uint32_t, uint64_t>> held;
    std::set<std::pair<uint32_t, uint64_t>> heldSet;
    auto table = std::make_unique<CNodeTable>();
    ASSERT_EQ(table->Open(folder.Path().c_str(), "dt", kBlockSize, kCapacity, 0, size.cacheEntries, size.memory), 0);
    uint32_t record = 0;
    for (int step = 1; step <= 100000; step++) {
      if (held.empty() || random() % 10 < 7) {
        // Records arrive in ascending order; a record may carry several fields.
        if (random() % 3 != 0) record++;
        const uint32_t value = random() % 1000;
        const uint64_t posting = Posting(record, 1 + random() % 20, random() % 4);
        if (!heldSet.emplace(value, posting).second) continue;
        ASSERT_EQ(table->Add(value, posting), 0);
        oracle.Change(true, value, posting);
        held.emplace_back(value, posting);
      } else {
        const size_t pick = random() % held.size();
        const auto [value, posting] = held[pick];
        ASSERT_EQ(table->Remove(value, posting), 0) << "step " << step;
        oracle.Change(false, value, posting);
        heldSet.erase(held[pick]);
        held[pick] = held.back();
        held.pop_back();
      }
      // What the index does after an add: a commit when the store asks for one.
      if (table->NeedsFlush()) {
        table->Flush();
        table->AdaptCache();
      }
      if (step % 25000 == 0) {
        ExpectSameAsOracle(*table, oracle, false, static_cast<uint32_t>(step), "before commit " + std::to_string(step));
        table->Flush();
        table->AdaptCache();
        ExpectSameAsOracle(*table, oracle, true, static_cast<uint32_t>(step) + 1,
                           "after commit " + std::to_string(step));
      }
    }
    table.reset();
    table = std::make_unique<CNodeTable>();
    ASSERT_EQ(table->Open(folder.Path().c_str(), "dt", kBlockSize, kCapacity, 0, size.cacheEntries, size.memory), 0);
    ExpectSameAsOracle(*table, oracle, true, 99, "after reopen");
  }
}

}  // namespace
