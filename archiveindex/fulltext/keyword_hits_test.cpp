// CKeywordHits over real posting lists, and CResultBatch: single words, every word
// required, weighted queries, paging, thresholds and node masks.
#include "archiveindex/fulltext/keyword_hits.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archiveindex/fulltext/term_store.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Writes postings under numeric keys into a term store in a temporary folder, then reads the lists
// back into CKeywordHits and checks the page that Evaluate leaves in a CResultBatch. The tests
// keep one order: Term, Flush, AddTerm, Evaluate, Finish, then Page or GetItem. Each CKeywordHits
// is a local of a test body or case, so it gives its lists up before the fixture's store goes
// away. Two cases fill a batch by hand, without a comparator, to check its paging and threshold on
// their own.
class KeywordHitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store.Open(folder.Path().c_str(), "hits", 7, 4000000000u, 0, 2000, 8 << 20, 1), 0);
  }
  // A term (by key) holding the records, each posting's high word given.
  void Term(uint32_t key, const std::vector<uint32_t>& records, uint32_t high = 0) {
    // The high word lands in the upper 32 bits of the posting. MatchesMask shifts the posting
    // right by 36, so bits 4 and up of this word are the node bits: 0x10 is seen as mask bit 0x1,
    // and 0x20 as 0x2.
    for (uint32_t record : records) store.AddOccurrence(key, record, high);
  }
  // An ASSERT here leaves only this helper, so the calling test would go on without the cursor.
  void AddTerm(CKeywordHits& hits, uint32_t key, uint32_t nodeMask = 0) {
    CPostingList list;
    uint32_t count = 0;
    ASSERT_EQ(store.LookupKey(key, list, count), 0);
    hits.AddTerm(list, count, nodeMask);
    EXPECT_EQ(list, nullptr);  // taken over
  }
  // Walks from item 0 to the first null, so the pairs come out in page order; item 0 is the first
  // hit of the page, not the best hit overall.
  static std::vector<std::pair<uint32_t, int32_t>> Page(CResultBatch& batch) {
    std::vector<std::pair<uint32_t, int32_t>> page;
    for (int32_t i = 0; batch.GetItem(i) != nullptr; i++) page.emplace_back(batch.GetItem(i)->recordLow, batch.GetItem(i)->score);
    return page;
  }

  // Declared before the store so that it is destroyed after it, and the store's files still have
  // their folder while it shuts down.
  ScopedTestFolder folder;
  CTermStore store;
};

TEST_F(KeywordHitsTest, EdgeCases) {
  Term(1, {3, 6, 9});
  Term(2, {1, 5, 7, 9, 11});
  Term(3, {2, 5, 8, 9});
  std::vector<uint32_t> many;
  for (uint32_t record = 100; record < 135; record++) many.push_back(record);
  Term(4, many);
  // 40 records against the 35 of key 4, and they include all of those. That makes key 4 the word
  // with the fewest postings, and each of its records holds both words.
  for (uint32_t record = 100; record < 140; record++) Term(6, {record});
  Term(5, {20, 21, 22}, 0x10);   // node bit 0
  Term(5, {23}, 0x20);           // node bit 1
  store.Flush();

  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"one word, length 2: the two newest records, scoring 100",
       [&] {
         CKeywordHits hits(0);
         AddTerm(hits, 1);
         // The batch is built with 5 and 10, yet the expected page follows the 0 and 2 given to
         // Evaluate: records 9 and 6, with 3 left out.
         CResultBatch batch(&hits, kSortByScore, nullptr, 5, 10, 0);
         EXPECT_EQ(hits.Evaluate(0, 2, nullptr, batch, true), 0);
         batch.Finish();
         EXPECT_EQ(Page(batch), (std::vector<std::pair<uint32_t, int32_t>>{{9, 100}, {6, 100}}));
       }},
      {"every word required: only the shared records, a dropped word changes nothing",
       [&] {
         // Keys 2 and 3 share only records 5 and 9. The second round puts a cursor without
         // postings between them, which must not empty the result.
         for (bool withStopWord : {false, true}) {
           CKeywordHits hits(kAllWordsRequired);
           AddTerm(hits, 2);
           if (withStopWord) hits.AddEmptyTerm();
           AddTerm(hits, 3);
           CResultBatch batch(&hits, kSortByScore, nullptr, 0, 10, 0);
           hits.Evaluate(0, 10, nullptr, batch, true);
           batch.Finish();
           EXPECT_EQ(Page(batch), (std::vector<std::pair<uint32_t, int32_t>>{{9, 100}, {5, 100}}));
         }
       }},
      {"weighted: only the rarer word's records, every score at least 1",
       [&] {
         CKeywordHits hits(0);
         AddTerm(hits, 2);
         AddTerm(hits, 3);  // 4 postings: the driver
         CResultBatch batch(&hits, kSortByScore, nullptr, 0, 10, 0);
         hits.Evaluate(0, 10, nullptr, batch, true);
         batch.Finish();
         std::set<uint32_t> records;
         for (const auto& [record, score] : Page(batch)) {
           records.insert(record);
           EXPECT_GE(score, 1);
           // A cursor's weight is a common maximum divided by its count, so the maximum cancels
           // out: a record holding only key 3 scores about (1/4) / (1/4 + 1/5), or 55, while
           // records 5 and 9 hold both words and score 100.
           EXPECT_EQ(score == 100, record == 5 || record == 9) << record;
         }
         EXPECT_EQ(records, (std::set<uint32_t>{2, 5, 8, 9}));  // 1, 7 and 11 hold only the other word
       }},
      {"start 10, length 10, 35 candidates: 20 kept, item 0 is the eleventh best",
       [&] {
         CKeywordHits hits(0);
         AddTerm(hits, 6);
         AddTerm(hits, 4);  // the driver: 35 candidates
         // Any word, weighted: record 134 - i is the i-th best (equal scores: higher record first).
         CResultBatch batch(&hits, kSortByScore, nullptr, 10, 10, 0);
         EXPECT_EQ(hits.Evaluate(10, 10, nullptr, batch, true), 0);
         batch.Finish();
         // Start 10 plus length 10: records 134 down to 115 are held, and the page shows the last
         // ten of them, 124 to 115.
         EXPECT_EQ(batch.GetHeldCount(), 20);
         ASSERT_NE(batch.GetItem(0), nullptr);
         EXPECT_EQ(batch.GetItem(0)->recordLow, 124u);
         EXPECT_EQ(batch.GetItem(9)->recordLow, 115u);
         EXPECT_EQ(batch.GetItem(10), nullptr);
         // The same paging without Evaluate: 35 equal scores arrive in rising record order, so
         // later hits must push out earlier ones to leave the same 20.
         CResultBatch paged(nullptr, kSortByScore, nullptr, 10, 10, 0);
         for (uint32_t record = 100; record < 135; record++) {
           CKeywordHit* hit = paged.NewHit();
           hit->recordLow = record;
           hit->score = 50;
           paged.Add(hit);
         }
         paged.Finish();
         EXPECT_EQ(paged.GetHeldCount(), 20);
         EXPECT_EQ(paged.GetItem(0)->recordLow, 124u);
       }},
      {"hits at or below the threshold are never kept",
       [&] {
         CResultBatch batch(nullptr, kSortByScore, nullptr, 0, 10, 40);
         for (int32_t score : {10, 40, 41, 90, 40, 100}) {
           CKeywordHit* hit = batch.NewHit();
           // The record number repeats the score, so the page shows which hits survived. With a
           // threshold of 40, a score of exactly 40 is dropped and 41 stays.
           hit->recordLow = static_cast<uint32_t>(score);
           hit->score = score;
           batch.Add(hit);
         }
         batch.Finish();
         EXPECT_EQ(Page(batch), (std::vector<std::pair<uint32_t, int32_t>>{{100, 100}, {90, 90}, {41, 41}}));
         batch.Clear();
         EXPECT_EQ(batch.GetHeldCount(), 0);
         EXPECT_EQ(batch.GetFilled(), 0);
       }},
      {"reversed order, and a node mask that picks postings of one node",
       [&] {
         CKeywordHits hits(0);
         // Mask 0x2 meets the high word 0x20 of record 23 (0x20 >> 4 is 2), but not the 0x10 of
         // records 20 to 22.
         AddTerm(hits, 5, 0x2);
         CResultBatch batch(&hits, kSortByScoreReversed, nullptr, 0, 10, 0);
         hits.Evaluate(0, 10, nullptr, batch, true);
         batch.Finish();
         EXPECT_EQ(Page(batch), (std::vector<std::pair<uint32_t, int32_t>>{{23, 100}}));
       }},
      {"no cursor: -2",
       [&] {
         CKeywordHits hits(0);
         CResultBatch batch(&hits, kSortByScore, nullptr, 0, 10, 0);
         EXPECT_EQ(hits.Evaluate(0, 10, nullptr, batch, true), kNoHitList);
       }},
  };
  for (const auto& [name, check] : cases) {
    // All cases share the store filled above. The trace adds the case's name to a failure, and an
    // ASSERT in a case ends only that case.
    SCOPED_TRACE(name);
    check();
  }
}

TEST_F(KeywordHitsTest, CanReachThresholdWeighsTheCursorsLeft) {
  Term(1, {1, 2, 3});
  Term(2, {2, 4});
  store.Flush();
  CKeywordHits hits(0);
  AddTerm(hits, 1);
  AddTerm(hits, 2);
  CResultBatch batch(&hits, kSortByScore, nullptr, 0, 1, 90);
  hits.Evaluate(0, 0, nullptr, batch, true);  // starts the cursors, makes no hit
  EXPECT_TRUE(hits.CanReachThreshold(batch));  // both cursors open: 100 reachable
  // With room for a single hit and no sorting, one added hit settles the page, whatever the
  // cursors could still score.
  CResultBatch unsorted(&hits, kSortUnsorted, nullptr, 0, 1, 0);
  CKeywordHit* hit = unsorted.NewHit();
  hit->score = 5;
  unsorted.Add(hit);
  EXPECT_FALSE(hits.CanReachThreshold(unsorted));  // the page is full
}

TEST_F(KeywordHitsTest, ListsStayWithTheirReadersAcrossAFlush) {
  Term(1, {1, 2});
  store.Flush();
  CKeywordHits hits(0);
  AddTerm(hits, 1);
  // Record 3 arrives after the cursor took its list, so the expected page still holds just 2 and
  // 1.
  Term(1, {3});
  store.Flush();  // the read cache lets go of the list the cursor holds
  CResultBatch batch(&hits, kSortByScore, nullptr, 0, 10, 0);
  hits.Evaluate(0, 10, nullptr, batch, true);
  batch.Finish();
  EXPECT_EQ(Page(batch), (std::vector<std::pair<uint32_t, int32_t>>{{2, 100}, {1, 100}}));
}

}  // namespace
