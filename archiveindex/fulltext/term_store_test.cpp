// CTermStore and the keyword store's word operations on real store files: inline and
// listed postings, collision chains, removal down to one posting and to none, range
// lookups, long lists across chained blocks, reopening, and the commit limit of the
// cache adaptation.
#include "archiveindex/fulltext/term_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiveindex/fulltext/keyword_store.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/records/record_stores.h"

namespace {

// Checks the term and keyword stores against real files in a scoped test folder. The cases add and
// remove postings, flush, and then compare what the read side hands out with lists worked out by
// hand. The flush in between matters: the lookups by word and by key show only flushed postings,
// while entries fetched by position on the write side show a change at once. Helpers gather a
// chained list into one vector and find two words with the same key. The stores use small block
// sizes and a cache large enough for every term added here.
constexpr uint32_t kCacheEntries = 2000;
constexpr uint32_t kCacheBytes = 8 << 20;

// Every posting of a handed-out list and its chained blocks, in stored order.
std::vector<uint64_t> Postings(const CPostingList& list) {
  std::vector<uint64_t> all;
  const CLinkList* block = list.get();
  CPostingList chained;
  while (block != nullptr) {
    all.insert(all.end(), block->links.get(), block->links.get() + block->count);
    CLinkList* next = nullptr;
    if (block->next == 0 || block->table->GetList(block->next, next) != 0) break;
    // The assignment releases the block held before, so it has to come after that block's links
    // were copied and its next position was read. The first block stays owned by the caller's
    // list.
    chained = HoldPostingList(next);
    block = next;
  }
  return all;
}

std::vector<uint64_t> WordPostings(CKeywordStore& store, const char* word, uint32_t* count = nullptr) {
  CPostingList list;
  uint32_t found = 0;
  // A word that is not found gives an empty vector and leaves the caller's count as it was.
  if (store.FindWord(word, list, found) != 0) return {};
  if (count != nullptr) *count = found;
  return Postings(list);
}

// Two different words whose keys collide in the store's key range.
std::pair<std::string, std::string> CollidingWords(uint32_t range) {
  std::unordered_map<uint32_t, std::string> seen;
  // The loop has no bound of its own and ends at the first key met twice. The words differ in
  // their number, so equal keys mean a real collision.
  for (uint32_t n = 0;; n++) {
    std::string word = "w" + std::to_string(n);
    auto [it, added] = seen.emplace(HashString(word.c_str(), range), word);
    // A failed emplace keeps the old element and points to it, which yields the earlier word of
    // the pair.
    if (!added) return {it->second, word};
  }
}

class TermStoreTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_EQ can only be used in a function without a result.
  void Open(CTermStore& store, const char* name) {
    ASSERT_EQ(store.Open(folder.Path().c_str(), name, 7, 4000000000u, 0, kCacheEntries, kCacheBytes, 1), 0);
  }
  ScopedTestFolder folder;
};

TEST_F(TermStoreTest, EdgeCases) {
  // The cases share the fixture's folder, so each opens its store under a name of its own to keep
  // the files apart.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"one posting stays inline, a second makes an ordered list of two",
       [&] {
         CKeywordStore store(0);
         Open(store, "inline");
         const uint64_t position = store.AddWordOccurrence(4, "mail", 7, 0);
         ASSERT_NE(position, 0u);
         const CTermEntry* entry = store.GetEntryAt(position);
         // For a single posting the entry itself is the storage: word holds the count, value the
         // posting's low word.
         EXPECT_EQ(entry->word, 1u);
         EXPECT_EQ(entry->value, 7u);
         store.Flush();
         EXPECT_EQ(store.GetLinkTable()->GetEntryCount(), 0u);  // no list for one posting
         // The upper-case spelling must reach the same term, and record 3, added after 7, must
         // still come out before it.
         store.AddWordOccurrence(4, "MAIL", 3, 0);
         store.Flush();
         uint32_t count = 0;
         EXPECT_EQ(WordPostings(store, "mail", &count), (std::vector<uint64_t>{3, 7}));
         EXPECT_EQ(count, 2u);
       }},
      {"colliding words share a chain; removing the first keeps the second",
       [&] {
         CKeywordStore store(0);
         Open(store, "chain");
         const auto [first, second] = CollidingWords(store.GetKeyRange());
         store.AddWordOccurrence(static_cast<int32_t>(first.size()), first.c_str(), 1, 0);
         store.AddWordOccurrence(static_cast<int32_t>(second.size()), second.c_str(), 2, 0);
         store.Flush();
         EXPECT_EQ(WordPostings(store, first.c_str()), std::vector<uint64_t>{1});
         EXPECT_EQ(WordPostings(store, second.c_str()), std::vector<uint64_t>{2});
         // This takes the word's only posting, so its entry leaves the chain and the second word
         // has to stay reachable without it.
         EXPECT_EQ(store.RemoveWordOccurrence(static_cast<int32_t>(first.size()), first.c_str(), 1, 0), 0);
         store.Flush();
         CPostingList list;
         uint32_t count = 0;
         EXPECT_EQ(store.FindWord(first.c_str(), list, count), -1);
         EXPECT_EQ(WordPostings(store, second.c_str()), std::vector<uint64_t>{2});
         // The freed head of the chain is taken by the next word of the key.
         store.AddWordOccurrence(static_cast<int32_t>(first.size()), first.c_str(), 5, 0);
         store.Flush();
         EXPECT_EQ(WordPostings(store, first.c_str()), std::vector<uint64_t>{5});
         EXPECT_EQ(WordPostings(store, second.c_str()), std::vector<uint64_t>{2});
       }},
      {"removing the last posting deletes the term",
       [&] {
         CKeywordStore store(0);
         Open(store, "last");
         store.AddWordOccurrence(5, "alone", 9, 0);
         store.Flush();
         // The refused removal must leave the term intact, or the next line would fail as well.
         EXPECT_EQ(store.RemoveWordOccurrence(5, "alone", 8, 0), -1);  // not its posting
         EXPECT_EQ(store.RemoveWordOccurrence(5, "alone", 9, 0), 0);
         store.Flush();
         CPostingList list;
         uint32_t count = 0;
         EXPECT_EQ(store.FindWord("alone", list, count), -1);
         EXPECT_EQ(store.GetEntryCount(), 0u);
       }},
      {"a list that falls to one posting keeps it inline again",
       [&] {
         CKeywordStore store(0);
         Open(store, "shrink");
         for (uint32_t record : {4u, 6u, 8u}) store.AddWordOccurrence(4, "word", record, 0);
         store.Flush();
         EXPECT_EQ(store.RemoveWordOccurrence(4, "word", 6, 0), 0);
         EXPECT_EQ(store.RemoveWordOccurrence(4, "word", 8, 0), 0);
         store.Flush();
         uint32_t count = 0;
         EXPECT_EQ(WordPostings(store, "word", &count), std::vector<uint64_t>{4});
         EXPECT_EQ(count, 1u);
         EXPECT_EQ(store.GetLinkTable()->GetEntryCount(), 0u);  // its list was given back
       }},
      {"a key range answers the postings of its terms in one ascending list",
       [&] {
         CTermStore store;
         Open(store, "range");
         // The records are out of order and interleave with those of key 105, so the expected
         // result needs a real merge; joining 10, 30, 50 and 20, 40 would not pass. Key 300 lies
         // outside the range.
         for (uint32_t record : {30u, 10u, 50u}) store.AddOccurrence(100, record, 0);
         for (uint32_t record : {20u, 40u}) store.AddOccurrence(105, record, 0);
         store.AddOccurrence(300, 60, 0);
         store.Flush();
         CLinkList result;
         EXPECT_EQ(store.LookupKeyRange(100, 200, result, 0), 0);
         EXPECT_EQ(std::vector<uint64_t>(result.links.get(), result.links.get() + result.count),
                   (std::vector<uint64_t>{10, 20, 30, 40, 50}));
         CLinkList first;
         // A limit of one term stops after key 100, which has three postings.
         store.LookupKeyRange(100, 200, first, 1);
         EXPECT_EQ(first.count, 3u);
         store.AddOccurrence(150, 70, 0);  // not flushed: only the write side sees it
         CLinkList written;
         // The write side adds the pending posting of key 150 to the five stored ones, which makes
         // six.
         store.LookupKeyRangeWrite(100, 200, written);
         EXPECT_EQ(written.count, 6u);
       }},
      {"ten new terms among a hundred occurrences shed ten cached terms",
       [&] {
         CTermStore store;
         Open(store, "adapt");
         for (uint32_t key = 1; key <= 50; key++) store.AddOccurrence(key, key, 0);
         store.Flush();
         store.AdaptCache();  // 50 new terms in 50 occurrences: no limit
         CEntryCache<CTermEntry>& cache = store.GetEntries()->GetCache();
         EXPECT_EQ(cache.GetOrderedCount() + cache.GetPendingCount(), 50u);
         for (uint32_t key = 51; key <= 60; key++) store.AddOccurrence(key, 1000 + key, 0);
         // These 90 occurrences fall on keys 1 to 50, which exist already, so only the ten keys
         // above count as new: 10 of 100 occurrences.
         for (uint32_t n = 0; n < 90; n++) store.AddOccurrence(1 + n % 50, 2000 + n, 0);
         store.Flush();
         store.AdaptCache();  // ratio 0.1: the limit is max(10, 100 x 0.1) = 10
         // Sixty terms were cached before the call, and shedding ten leaves 50.
         EXPECT_EQ(cache.GetOrderedCount() + cache.GetPendingCount(), 50u);
       }},
  };
  for (const auto& [name, check] : cases) {
    // Adds the case's name to a failure message. An ASSERT inside a case leaves only its lambda,
    // so the following cases still run.
    SCOPED_TRACE(name);
    check();
  }
}

TEST_F(TermStoreTest, LongListsChainBlocksNewestFirstAndSurviveReopening) {
  std::vector<uint64_t> expected;
  {
    CKeywordStore store(0);
    Open(store, "long");
    // Several flushes: the stored head grows, moves, fills and gets blocks put before it.
    for (uint32_t record = 1; record <= 1000; record++) {
      store.AddWordOccurrence(6, "common", record, 0);
      expected.push_back(record);
      // Flushes happen at 137, 274 and so on up to 959, so records 960 to 1000 are still pending
      // when the removal below reaches into the stored blocks.
      if (record % 137 == 0) store.Flush();
    }
    store.RemoveWordOccurrence(6, "common", 500, 0);  // from a block inside the chain
    // Record 500 sits at index 499, as the records start at 1.
    expected.erase(expected.begin() + 499);
    store.Flush();
    store.AdaptCache();
  }
  // The first store was destroyed at the end of the block above, so its cached data is written
  // before the same files are opened again. With 999 postings and at most 282 to a block, the list
  // spans at least four blocks.
  CKeywordStore store(0);
  Open(store, "long");
  uint32_t count = 0;
  std::vector<uint64_t> postings = WordPostings(store, "common", &count);
  EXPECT_EQ(count, 999u);
  // Read back newest block first, each block in ascending order: descending overall when
  // every block is read from its end.
  CPostingList list;
  store.FindWord("common", list, count);
  CKeywordHits hits(0);
  hits.AddTerm(list, count, 0);
  CResultBatch batch(&hits, kSortUnsorted, nullptr, 0, 2000, 0);
  hits.Evaluate(0, 2000, nullptr, batch, true);
  batch.Finish();
  std::vector<uint64_t> read;
  // GetItem answers null after the last item, which ends the loop.
  for (int32_t i = 0; batch.GetItem(i) != nullptr; i++) read.push_back(batch.GetItem(i)->recordLow);
  // The expected order runs from 1000 down to 501, then from 499 down to 1.
  std::vector<uint64_t> descending(expected.rbegin(), expected.rend());
  EXPECT_EQ(read, descending);
}

TEST_F(TermStoreTest, AStoreWithoutPostingsCountsOccurrences) {
  CTermStore store;
  // The final 0 opens the store without postings, so word is a plain occurrence counter.
  ASSERT_EQ(store.Open(folder.Path().c_str(), "counts", 32, 4000000000u, 0, 100, 1 << 20, 0), 0);
  const uint64_t position = store.AddOccurrence(0, 5, 0);  // key 0 is a key like any other
  store.AddOccurrence(0, 6, 0);
  EXPECT_EQ(store.GetEntryAt(position)->word, 2u);
  EXPECT_EQ(store.RemoveOccurrence(0, 5, 0), 0);
  EXPECT_EQ(store.GetEntryAt(position)->word, 1u);
  CPostingList list;
  uint32_t count = 0;
  store.Flush();
  // A known key succeeds even though there is no list to hand out; only the count tells how often
  // it occurred. An unknown key is told apart by -2.
  EXPECT_EQ(store.LookupKey(0, list, count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(store.LookupKey(1, list, count), -2);
}

}  // namespace
