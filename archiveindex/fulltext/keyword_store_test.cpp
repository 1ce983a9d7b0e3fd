// CKeywordStore's word pipeline: the word filter's cases (lengths, digits, hyphens, case,
// stemming, stop words) in ASCII and in UTF-8, whole texts added, removed and stripped of
// markup, query lookups, languages, term weights and sentence scores.
#include "archiveindex/fulltext/keyword_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// What one FilterWord call answered. The term stays empty for a refused word, because the buffer
// may already be cut by then.
struct Filtered {
  bool accepted = false;
  std::string term;
  bool number = false;
  bool upper = false;
};

// Runs one word through the store's filter with a fresh stemmer. The language given here reaches
// the stemmer alone; the stop words are the store's own, so tests of another language call
// SetLanguage on the store as well. The word and its final zero must fit the buffer of 128 bytes.
Filtered Filter(CKeywordStore& store, const char* word, const char* language = "english") {
  CStemmer stemmer;
  stemmer.SetLanguage(language);
  char buffer[kFilterWordBufferBytes];
  std::strcpy(buffer, word);
  int32_t length = static_cast<int32_t>(std::strlen(word));
  Filtered result;
  result.accepted = store.FilterWord(stemmer, length, buffer, result.number, result.upper);
  if (result.accepted) result.term.assign(buffer, static_cast<size_t>(length));
  return result;
}

// The terms a text gives, through the collect list.
std::vector<std::string> Terms(CKeywordStore& store, const char* text) {
  // With a collect list AddText stores no posting, so this helper leaves the store as it was. The
  // terms arrive sorted by their bytes, and that is the order the expected lists need.
  CSZList collected;
  store.AddText(CStr(text), 1, 0, &collected);
  std::vector<std::string> terms;
  for (int32_t i = 0; i < collected.GetCount(); i++) terms.push_back(collected.GetAt(i));
  return terms;
}

class KeywordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store.OpenWithPostings(folder.Path().c_str(), "text", 7, 4000000000u, 0, 2000, 8 << 20), 0);
  }
  // The word must be given as it is stored, filtered and stemmed: "run", not "Running". An unknown
  // word and a missing list both give an empty vector.
  std::vector<uint64_t> Postings(const char* word) {
    CPostingList list;
    uint32_t count = 0;
    if (store.FindWord(word, list, count) != 0 || !list) return {};
    return std::vector<uint64_t>(list->links.get(), list->links.get() + list->count);
  }

  // Declared before the store, so it exists when the store is opened and is destroyed after the
  // store.
  ScopedTestFolder folder;
  CKeywordStore store{kFullTextCapitalisationFlag};
};

TEST_F(KeywordStoreTest, WordFilterCases) {
  struct Case {
    const char* word;
    bool numbers;
    bool accepted;
    const char* term;
    bool number;
  };
  const Case cases[] = {
      {"a", false, false, "", false},
      {"abcdefghijklmnopqrstuvwxy", false, false, "", false},  // 25 letters
      {"abcdefghijklmnopqrstuv", false, true, "abcdefghijklmnopqrst", false},  // 22, cut to 20
      {"abc1234", true, false, "", false},                      // four digits
      {"mp3", false, false, "", false},
      {"mp3", true, true, "mp3", false},
      {"2010", true, true, "2010", true},
      {"2010", false, false, "", false},
      {"e-mail__box", false, true, "e-mail-box", false},
      {"word--", false, true, "word", false},
      {"the", false, false, "", false},
      {"THE", false, false, "", false},
      {"Running", false, true, "run", false},
      {"!!", false, false, "", false},
      // UTF-8: characters, not bytes, are counted and cut; non-ASCII letters are letters.
      {"достопримечательность", false, true, "достопримечательност", false},  // 21: cut to 20
      {"ΑΘΗΝΑ", false, true, "αθηνα", false},
      {"ÜBERGRÖSSE", false, true, "übergröss", false},
      {"日本語", false, true, "日本語", false},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.word);
    // Set anew for each row, since the rows share one store: "mp3" is refused without numbers and
    // accepted with them.
    store.SetNumbersAccepted(entry.numbers);
    const Filtered result = Filter(store, entry.word);
    EXPECT_EQ(result.accepted, entry.accepted);
    if (!result.accepted) continue;
    EXPECT_EQ(result.term, entry.term);
    EXPECT_EQ(result.number, entry.number);
  }
  store.SetNumbersAccepted(false);
  // The capital is noted before the word is lower-cased, so "Running" gives the term "run" and
  // still reports upper. "Ärger" shows the same for a first letter outside ASCII.
  EXPECT_TRUE(Filter(store, "Running").upper);
  EXPECT_TRUE(Filter(store, "Ärger").upper);
  EXPECT_FALSE(Filter(store, "ärger").upper);
  // Folding, on only where asked, maps every byte from 0x80 to a letter.
  store.SetFoldHighBytes(true);
  // The two bytes of "é" become one letter each: 0xC3 is 195 and 0xA9 is 169, both leave 13 when
  // divided by 26, and 'A' + 13 is 'N', so the term is "cafNN".
  EXPECT_EQ(Filter(store, "caf\xC3\xA9").term, std::string("caf") + char('A' + 0xC3 % 26) + char('A' + 0xA9 % 26));
  store.SetFoldHighBytes(false);
}

// The cases run in order on one store and see each other's terms. Each therefore uses words and
// posting numbers of its own, and one that changes the language sets English again before it ends.
TEST_F(KeywordStoreTest, TextsLanguagesAndQueries) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"each word of a text counts once; stop words add nothing",
       [&] { EXPECT_EQ(Terms(store, "the cat, the CAT"), std::vector<std::string>{"cat"}); }},
      {"a capital sets the capitalisation bit of the posting",
       [&] {
         store.AddText(CStr("Running late"), 11, 0x10, nullptr);
         store.Flush();
         // "Running" begins with a capital, so its high word 0x10 becomes 0x4000010, while "late"
         // keeps 0x10.
         EXPECT_EQ(Postings("run"), std::vector<uint64_t>{(uint64_t{0x10 | 0x4000000} << 32) | 11});
         EXPECT_EQ(Postings("late"), std::vector<uint64_t>{(uint64_t{0x10} << 32) | 11});
       }},
      {"UTF-8 separators split, and no separator splits a character",
       [&] {
         // "р" is D1 80: the byte 0x80 of the euro sign in Windows-1252 must not cut it.
         EXPECT_EQ(Terms(store, "мир£десятый’пример€"),
                   (std::vector<std::string>{"десятый", "мир", "пример"}));
       }},
      {"removing a text takes its posting from every term",
       [&] {
         store.AddText(CStr("quiet harbour"), 21, 0, nullptr);
         store.AddText(CStr("quiet meadow"), 22, 0, nullptr);
         store.Flush();
         store.RemoveText(CStr("quiet harbour"), 21, 0);
         store.Flush();
         // Both texts hold "quiet", so it keeps the posting of the second one; "harbour" loses the
         // one posting it had.
         EXPECT_EQ(Postings("quiet"), std::vector<uint64_t>{22});
         EXPECT_TRUE(Postings("harbour").empty());
       }},
      {"markup is blanked, scripts and comments dropped",
       [&] {
         // The comment and the script go together with their content, and the tag between "alpha"
         // and "beta" leaves a blank, so the two don't join into "alphabeta".
         store.AddHtmlText(CStr("<p>alpha<br>beta&nbsp;gamma<!-- hidden --><script>var secret;</script></p>"), 31, 0);
         store.Flush();
         for (const char* word : {"alpha", "beta", "gamma"}) EXPECT_EQ(Postings(word), std::vector<uint64_t>{31}) << word;
         for (const char* word : {"hidden", "secret", "alphabeta"}) EXPECT_TRUE(Postings(word).empty()) << word;
       }},
      {"an unknown language answers -4 and still takes the extra stop words",
       [&] {
         CSZList extra;
         extra.Add("Harbour");
         // 13 is one past the last language. The call fails and English stays, yet the extra list
         // has been taken over, as the refused "harbour" shows.
         EXPECT_EQ(store.SetLanguage(13, &extra), kUnknownLanguage);
         EXPECT_EQ(store.GetLanguage(), kEnglishLanguage);
         EXPECT_FALSE(Filter(store, "harbour").accepted);
         // Setting the language without an extra list drops the earlier extra words, so "harbour"
         // is accepted again.
         EXPECT_EQ(store.SetLanguage(kEnglishLanguage, nullptr), 0);
         EXPECT_TRUE(Filter(store, "harbour").accepted);
       }},
      {"each language stems and drops its own words",
       [&] {
         ASSERT_EQ(store.SetLanguage(10, nullptr), 0);  // russian
         EXPECT_FALSE(Filter(store, "И", "russian").accepted);  // и, upper case
         EXPECT_EQ(Filter(store, "книги", "russian").term, "книг");
         ASSERT_EQ(store.SetLanguage(5, nullptr), 0);  // german
         // The "Ü" takes the path in IsStopWord that lowers the word itself before it asks the
         // set.
         EXPECT_FALSE(Filter(store, "ÜBER", "german").accepted);
         ASSERT_EQ(store.SetLanguage(3, nullptr), 0);  // finnish: nothing is a stop word
         EXPECT_TRUE(Filter(store, "ja", "finnish").accepted);
         ASSERT_EQ(store.SetLanguage(kEnglishLanguage, nullptr), 0);
       }},
      {"all words required: an unknown word fails the query, a stop word does not",
       [&] {
         store.AddText(CStr("lighthouse keeper"), 41, 0, nullptr);
         store.Flush();
         CKeywordHits hits(kAllWordsRequired);
         // One of the two words is found, and 1 differs from 2 tokens, so the query fails. Without
         // the flag the same text answers 0.
         EXPECT_EQ(store.LookupQuery(kAllWordsRequired, "lighthouse zeppelin", &hits, 0), kNoQueryTerms);
         CKeywordHits withStopWord(kAllWordsRequired);
         EXPECT_EQ(store.LookupQuery(kAllWordsRequired, "the lighthouse", &withStopWord, 0), 0);
         // The stop word puts an empty term into the hits beside the one for "lighthouse", which
         // makes two cursors.
         EXPECT_EQ(withStopWord.GetCursorCount(), 2);
         EXPECT_EQ(store.LookupQuery(0, "lighthouse zeppelin", &hits, 0), 0);
         EXPECT_EQ(store.LookupQuery(0, " ,;", &hits, 0), kNoQueryTerms);
         CKeywordHits single(0);
         EXPECT_EQ(store.LookupWord("Keepers", single), 0);
         EXPECT_EQ(store.LookupWord("the", single), kNoQueryTerms);
         // "Keepers" was stemmed to the stored "keeper" and gave one cursor. LookupWord adds
         // nothing for a stop word, unlike LookupQuery.
         EXPECT_EQ(single.GetCursorCount(), 1);
       }},
  };
  for (const auto& [name, check] : cases) {
    SCOPED_TRACE(name);
    check();
  }
}

TEST_F(KeywordStoreTest, TermWeightsAndSentenceScores) {
  // 10 and 600 documents of 1000 put the two terms on either side of one half, where the weight
  // changes its sign: "frequent" comes to 100 x ln(400.5 / 600.5), about -40.5.
  for (uint32_t record = 1; record <= 10; record++) store.AddText(CStr("rare"), record, 0, nullptr);
  for (uint32_t record = 1; record <= 600; record++) store.AddText(CStr("frequent"), record, 0, nullptr);
  store.Flush();
  CSZList terms;
  for (const char* term : {"rare", "RARE", "frequent", "absent"}) terms.Add(term);
  std::unique_ptr<CTermWeightTable> weights = store.BuildTermWeights(1000, terms);
  ASSERT_NE(weights->Find("rare"), nullptr);
  EXPECT_NEAR(weights->Find("rare")->weight, 454.7, 0.05);  // 100 x ln(990.5 / 10.5)
  EXPECT_LT(weights->Find("frequent")->weight, 0);
  // A term the store doesn't know gets no entry in the table, not an entry of weight 0.
  EXPECT_EQ(weights->Find("absent"), nullptr);
  // Nothing but separators gives no tokens, and the answer is null instead of an empty table.
  EXPECT_EQ(store.BuildTextTermWeights(1000, " , "), nullptr);

  // The full stop after "really" stands inside quotes and so doesn't end the sentence. The first
  // sentence has no positive weight and the last no known term.
  const char* text = "Frequent words here. A rare one, \"really. rare\"! Nothing known?";
  std::unique_ptr<std::vector<CScoredSentence>> sentences = store.ScoreSentences(1000, text);
  ASSERT_NE(sentences, nullptr);
  ASSERT_EQ(sentences->size(), 1u);  // only one sentence holds a positive weight
  // "Frequent words here." takes 20 bytes, so the second sentence starts at the blank behind it.
  EXPECT_EQ((*sentences)[0].start, text + 20);
  EXPECT_EQ(std::string((*sentences)[0].start, (*sentences)[0].length), " A rare one, \"really. rare\"");
  EXPECT_EQ((*sentences)[0].end, '!');
  // Each weight of 454.7 is cut to 454 before it is added. The unscored first sentence didn't
  // lower the rank, so it is still 1000 and the score is 454000.
  EXPECT_EQ((*sentences)[0].score, (454 + 454) * 1000 / 2);  // "rare" twice, rank 1000
}

}  // namespace
