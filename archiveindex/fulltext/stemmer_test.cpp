// CStemmer against Snowball's published vocabularies (snowball-data: voc.txt and
// output.txt of each language of the keyword index), and the word filter's stems on the
// same words; an unknown language.
#include "archiveindex/fulltext/stemmer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "archiveindex/fulltext/keyword_store.h"
#include "archiveindex/fulltext/word_case.h"

namespace {

// Runs CStemmer over word and stem pairs read in step from two files per language, then sends the
// same word through the keyword store's FilterWord with a second stemmer and compares both results
// with the expected stem. The other test changes languages on one object, from a known name to an
// unknown one and back.
constexpr char kSnowballData[] = "/usr/share/snowball/data/";

// Reads one line of each file; false at the end of either.
bool NextPair(std::ifstream& words, std::ifstream& stems, std::string& word, std::string& stem) {
  return static_cast<bool>(std::getline(words, word)) && static_cast<bool>(std::getline(stems, stem));
}

TEST(Stemmer, GivesSnowballsPublishedStemsAndTheFilterAgrees) {
  int64_t pairs = 0;
  for (int32_t language = 0; language < kKeywordLanguageCount; language++) {
    const std::string name = CKeywordStore::LanguageName(language);
    SCOPED_TRACE(name);
    std::ifstream words(kSnowballData + name + "/voc.txt");
    std::ifstream stems(kSnowballData + name + "/output.txt");
    ASSERT_TRUE(words.is_open() && stems.is_open()) << "snowball-data is missing (scripts/install-deps.sh)";
    CStemmer stemmer;
    stemmer.SetLanguage(name.c_str());
    ASSERT_TRUE(stemmer.HasStemmer());
    CKeywordStore store(0);
    ASSERT_EQ(store.SetLanguage(language, nullptr), 0);
    CStemmer filterStemmer;
    filterStemmer.SetLanguage(name.c_str());
    int32_t stemMismatches = 0;
    int32_t filterMismatches = 0;
    int32_t longer = 0;
    int32_t accepted = 0;
    std::string word;
    std::string expected;
    while (NextPair(words, stems, word, expected)) {
      pairs++;
      char buffer[kFilterWordBufferBytes * 2];
      // A word needs one byte more than its size for the terminating zero, so a size equal to the
      // buffer is already too long.
      if (word.size() >= sizeof buffer) continue;
      std::memcpy(buffer, word.c_str(), word.size() + 1);
      ASSERT_EQ(stemmer.Stem(buffer, static_cast<int32_t>(word.size())), 0);
      if (expected.size() > word.size()) longer++;
      // Each mismatch is counted but just the first five per language are printed; the count is
      // checked after the loop.
      if (buffer != expected && stemMismatches++ < 5) ADD_FAILURE() << word << " -> " << buffer << ", not " << expected;

      // Words the filter cuts (over 20 characters) are not Snowball's words any more.
      int32_t length = static_cast<int32_t>(word.size());
      if (length >= kFilterWordBufferBytes || Utf8CharCount(word.c_str(), length) > 20) continue;
      std::memcpy(buffer, word.c_str(), word.size() + 1);
      bool number = false;
      bool upper = false;
      // A refused word counts neither as accepted nor as a mismatch, which is why the loop is
      // followed by a lower bound on accepted: a filter that refused everything would otherwise
      // pass.
      if (!store.FilterWord(filterStemmer, length, buffer, number, upper)) continue;
      if (std::string(buffer, static_cast<size_t>(length)) == expected) {
        accepted++;
      } else if (filterMismatches++ < 5) {
        ADD_FAILURE() << "filter: " << word << " -> " << buffer << ", not " << expected;
      }
    }
    EXPECT_EQ(stemMismatches, 0);
    EXPECT_EQ(filterMismatches, 0);
    EXPECT_EQ(longer, 0);  // no stem of these vocabularies outgrows its word
    EXPECT_GT(accepted, 10000);
  }
  EXPECT_GT(pairs, 430000);
}

TEST(Stemmer, AnUnknownLanguageLeavesNoStemmerAndWordsAlone) {
  CStemmer stemmer;
  // English is loaded first so that the unknown name has a working stemmer to remove.
  stemmer.SetLanguage("english");
  stemmer.SetLanguage("klingon");
  EXPECT_FALSE(stemmer.HasStemmer());
  char word[] = "running";
  EXPECT_EQ(stemmer.Stem(word, 7), -1);
  EXPECT_STREQ(word, "running");
  // The same object must recover after the failed name, with the word still uncut from the refused
  // call.
  stemmer.SetLanguage("porter");
  EXPECT_EQ(stemmer.StemText(word), 0);
  EXPECT_STREQ(word, "run");
  bool listsEnglish = false;
  for (const char** name = CStemmer::ListLanguages(); *name != nullptr; name++) {
    listsEnglish = listsEnglish || std::strcmp(*name, "english") == 0;
  }
  EXPECT_TRUE(listsEnglish);
}

}  // namespace
