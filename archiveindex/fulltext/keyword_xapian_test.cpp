// The keyword store beside Xapian (python3-xapian) on real English texts: the
// descriptions of the fixed corpus of Debian packages (package_snapshot.h). Both index
// every description (Xapian's TermGenerator with the English Snowball stemmer, the keyword
// store's English stop words through a SimpleStopper, stemmed terms only, no positions),
// and answer one-word, all-words and any-word queries for 300 words drawn from the texts
// (lower-case letters, 3 to 12 long). Any-word queries are weighted: only records of the
// rarer word become hits, so they are compared with Xapian's set for that word, and
// their full-score hits with Xapian's AND.
//
// The two tokenizers differ in known ways: the keyword store keeps words joined by '-',
// '&' or '_' together (as "e-mail") and cuts at an apostrophe, where Xapian cuts at the
// first and keeps the others; and punctuation beyond ASCII that is not among the
// keyword store's separators (“ ” – —) joins words for it and cuts them for Xapian.
// Documents that hold a query word only in such a joined form may therefore differ; the
// test lists them and fails on any other difference.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>

#include "archiveindex/testing/xapian_oracle.h"

namespace {

constexpr size_t kQueryWords = 300;

TEST(KeywordStoreBesideXapian, FindsTheSameDocumentsForPackageDescriptions) {
  const std::vector<std::string> texts = PackageDescriptions();
  ASSERT_GT(texts.size(), 100u) << "the package corpus is missing: " << QZV_PACKAGES_TESTDATA;
  ScopedTestFolder folder;
  CKeywordStore store(kFullTextCapitalisationFlag);
  ASSERT_EQ(store.OpenWithPostings(folder.Path().c_str(), "text", 7, 4000000000u, 0, 20000, 16 << 20), 0);
  for (size_t i = 0; i < texts.size(); i++) store.AddText(CStr(texts[i].c_str()), static_cast<uint32_t>(i + 1), 0, nullptr);
  store.Flush();

  CStopWordSet stopWords(kStopWordBuckets);
  const std::vector<std::string> words = QueryWords(texts, stopWords, kQueryWords, 122);
  ASSERT_EQ(words.size(), kQueryWords);

  std::vector<std::string> queries;
  for (size_t i = 0; i < words.size(); i++) queries.push_back("one " + words[i]);
  for (size_t i = 0; i < words.size(); i++) queries.push_back("and " + words[i] + " " + words[(i + 1) % words.size()]);
  std::string errors;
  const std::vector<Records> xapian = RunXapian(folder, texts, queries, errors);
  ASSERT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(xapian.size(), 2 * words.size());

  const int32_t all = static_cast<int32_t>(texts.size());
  auto query = [&](int32_t flags, const std::string& text, bool fullScoreOnly) {
    CKeywordHits hits(flags);
    Records records;
    if (store.LookupQuery(flags, text.c_str(), &hits, 0) != 0) return records;
    CResultBatch batch(&hits, kSortByScore, nullptr, 0, all, 0);
    hits.Evaluate(0, all, nullptr, batch, true);
    batch.Finish();
    for (int32_t i = 0; batch.GetItem(i) != nullptr; i++) {
      if (!fullScoreOnly || batch.GetItem(i)->score == kFullScore) records.insert(batch.GetItem(i)->recordLow);
    }
    return records;
  };
  auto postingCount = [&](const std::string& word) {
    CPostingList list;
    uint32_t count = 0;
    store.FindWord(XapianFilter(store).Term(word).c_str(), list, count);
    return count;
  };

  XapianFilter filter(store);
  std::map<std::string, std::set<uint32_t>> excused;  // word -> documents where it only occurs joined
  int32_t unexplained = 0;
  auto compare = [&](const char* kind, const std::vector<std::string>& queryWords, const Records& ours,
                     const Records& theirs) {
    std::vector<uint32_t> differing;
    std::set_symmetric_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(differing));
    for (uint32_t record : differing) {
      bool explained = false;
      for (const std::string& word : queryWords) {
        if (OnlyJoined(texts[record - 1], filter.Term(word), filter)) {
          excused[word].insert(record);
          explained = true;
        }
      }
      if (!explained && unexplained++ < 10) {
        ADD_FAILURE() << kind << " query for " << queryWords[0] << (queryWords.size() > 1 ? " " + queryWords[1] : "")
                      << ": document " << record << (ours.count(record) ? " found only here" : " found only by Xapian")
                      << ":\n" << texts[record - 1];
      }
    }
  };
  size_t matches = 0;
  for (size_t i = 0; i < words.size(); i++) {
    const Records one = query(0, words[i], false);
    matches += one.size();
    compare("one-word", {words[i]}, one, xapian[i]);
    const std::string& other = words[(i + 1) % words.size()];
    const std::string pair = words[i] + " " + other;
    compare("all-words", {words[i], other}, query(kAllWordsRequired, pair, false), xapian[words.size() + i]);
    // Any word: the rarer word's documents, those holding both at full score.
    const bool firstDrives = postingCount(words[i]) <= postingCount(other) || postingCount(other) == 0;
    const size_t driver = firstDrives ? i : (i + 1) % words.size();
    if (postingCount(words[driver]) == 0) continue;
    compare("any-word", {words[i], other}, query(0, pair, false), xapian[driver]);
    // With one word unknown there is one cursor, and every hit scores 100.
    if (postingCount(words[i]) == 0 || postingCount(other) == 0) continue;
    compare("any-word full score", {words[i], other}, query(0, pair, true), xapian[words.size() + i]);
  }
  EXPECT_EQ(unexplained, 0);
  EXPECT_GT(matches, 1000u);
  std::ostringstream listing;
  for (const auto& [word, records] : excused) {
    listing << "  " << word << ":";
    for (uint32_t record : records) listing << ' ' << record;
    listing << '\n';
  }
  std::printf("Documents holding a query word only joined by '-', '&', '_', an apostrophe or other punctuation:\n%s",
              listing.str().c_str());
}

}  // namespace
