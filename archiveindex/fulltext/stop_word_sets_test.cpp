// The stop-word sets: their sizes, orders and encodings, Snowball's lists as the
// python3-whoosh package holds them (whoosh.lang.stopwords), and lookups in any letter
// case.
#include "archiveindex/fulltext/stop_word_sets.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "archiveindex/fulltext/stop_word_lists.h"
#include "shared/platform/testing/run_program.h"

namespace {

// Every word a set holds (repeats once), with the number of items.
std::set<std::string> WordsOf(const CWordSet& set, int32_t& items) {
  std::set<std::string> words;
  items = 0;
  for (int32_t index = 0; index < set.GetBucketCount(); index++) {
    const CWordSet::Bucket* bucket = set.GetBucket(index);
    for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
      words.insert(bucket->items[slot].item->key);
      items++;
    }
  }
  return words;
}

struct SetCase {
  const char* whoosh;  // the language's code in whoosh.lang.stopwords
  std::function<std::unique_ptr<CWordSet>()> make;
  int32_t added;
  size_t distinct;
  const char* first;
  const char* last;
};

template <class T>
std::unique_ptr<CWordSet> Make() {
  return std::make_unique<T>();
}

const SetCase kSets[] = {
    {"da", Make<CDanishStopWordSet>, 94, 94, "og", "sådan"},
    {"nl", Make<CDutchStopWordSet>, 101, 101, "de", "andere"},
    {"fr", Make<CFrenchStopWordSet>, 155, 155, "au", "eussent"},
    {"de", Make<CGermanStopWordSet>, 231, 231, "aber", "zwischen"},
    {"it", Make<CItalianStopWordSet>, 279, 279, "ad", "stando"},
    {"no", Make<CNorwegianStopWordSet>, 176, 172, "og", "vart"},
    // Debian ships the older lists: 203 and 313 words where the newest have 208 and 315.
    {"pt", Make<CPortugueseStopWordSet>, 203, 203, "de", "teriam"},
    {"es", Make<CSpanishStopWordSet>, 313, 313, "de", "tened"},
    {"sv", Make<CSwedishStopWordSet>, 114, 114, "och", "vilkas"},
    {"ru", Make<CRussianStopWordSet>, 159, 159, "и", "между"},
};

// whoosh's lists by language code: "code word word ..." lines.
std::map<std::string, std::set<std::string>> WhooshLists() {
  const ProgramRun run = RunProgram(
      {"/usr/bin/python3", "-c",
       "from whoosh.lang.stopwords import stoplists\n"
       "for code, words in sorted(stoplists.items()): print(code, ' '.join(sorted(words)))\n"});
  std::map<std::string, std::set<std::string>> lists;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string code;
    std::string word;
    words >> code;
    while (words >> word) lists[code].insert(word);
  }
  return lists;
}

TEST(StopWordSets, HoldSnowballsListsInOrderAsWhooshHasThem) {
  const std::map<std::string, std::set<std::string>> whoosh = WhooshLists();
  ASSERT_FALSE(whoosh.empty()) << "python3-whoosh is missing (scripts/install-deps.sh)";
  for (const SetCase& entry : kSets) {
    SCOPED_TRACE(entry.whoosh);
    std::unique_ptr<CWordSet> set = entry.make();
    int32_t items = 0;
    const std::set<std::string> words = WordsOf(*set, items);
    EXPECT_EQ(items, entry.added);
    EXPECT_EQ(words.size(), entry.distinct);
    EXPECT_NE(set->Find(entry.first), nullptr);
    EXPECT_NE(set->Find(entry.last), nullptr);
    const std::set<std::string>& reference = whoosh.at(entry.whoosh);
    if (std::string(entry.whoosh) == "ru") {
      // whoosh has the 151 words of the shorter Russian list; this one adds 8.
      EXPECT_EQ(reference.size(), 151u);
      for (const std::string& word : reference) EXPECT_TRUE(words.count(word)) << word;
    } else {
      EXPECT_EQ(words, reference);
    }
  }
  // The generated lists keep their sources' order.
  EXPECT_STREQ(kDanishStopWords[0], "og");
  EXPECT_STREQ(kRussianStopWords[0], "и");
  EXPECT_STREQ(kSpanishStopWords[std::size(kSpanishStopWords) - 1], "tened");
}

TEST(StopWordSets, FindIgnoresLetterCaseAndFinnishHasNoWords) {
  CDanishStopWordSet danish;
  for (const char* word : {"ikke", "IKKE", "Ikke", "iKkE"}) EXPECT_NE(danish.Find(word), nullptr) << word;
  EXPECT_EQ(danish.Find("ikkje"), nullptr);
  CFinnishStopWordSet finnish;
  int32_t items = 0;
  EXPECT_TRUE(WordsOf(finnish, items).empty());
  for (const char* word : {"ja", "ei", "og", "the"}) EXPECT_EQ(finnish.Find(word), nullptr);
  // UTF-8 input matches (the sets hold UTF-8, not KOI8-R or ISO-8859-1).
  CRussianStopWordSet russian;
  EXPECT_NE(russian.Find("\xD0\xB8"), nullptr);   // и
  EXPECT_EQ(russian.Find("\xC9"), nullptr);       // и in KOI8-R
  CGermanStopWordSet german;
  EXPECT_NE(german.Find("\xC3\xBC" "ber"), nullptr);  // über
  EXPECT_EQ(german.Find("\xFC" "ber"), nullptr);      // über in ISO-8859-1
}

}  // namespace
