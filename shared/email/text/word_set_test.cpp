// Tests of the word sets: case-insensitive lookup, the make-up of every built-in list,
// Windows-1252 day names, the acronym lists of the English set, and the English set
// against the system's dictionary (wamerican's american-english).
#include "shared/email/text/word_set.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <string>

#include "shared/email/text/builtin_word_lists.h"

namespace {

// The test that reads this file fails with a hint if it is absent; the other tests do not need it.
constexpr char kSystemDictionary[] = "/usr/share/dict/american-english";

// Adds up the stored items bucket by bucket, so a word added twice counts twice. A bucket may be
// null and then adds nothing.
int32_t ItemCount(const CWordSet& set) {
  int32_t count = 0;
  for (int32_t b = 0; b < set.GetBucketCount(); ++b) {
    if (const auto* bucket = set.GetBucket(b)) count += bucket->count;
  }
  return count;
}

TEST(WordSet, AddAndFindIgnoringCase) {
  CWordSet set(7);
  ASSERT_NE(set.Add("Word"), nullptr);
  set.Add("WORD");  // stored again
  // Differing only in case does not make the second word replace the first.
  EXPECT_EQ(ItemCount(set), 2);
  for (const char* spelling : {"word", "Word", "wORD"}) EXPECT_NE(set.Find(spelling), nullptr);
  // Lookup compares whole words: a stored "Word" does not match a longer one.
  EXPECT_EQ(set.Find("words"), nullptr);
  EXPECT_EQ(set.Find(""), nullptr);
  EXPECT_EQ(set.Find(nullptr), nullptr);
  EXPECT_EQ(set.Add(nullptr), nullptr);
  // Goes through the base interface, as the tokenizer does, to check that the override is reached.
  const CWordLookup& lookup = set;
  EXPECT_TRUE(lookup.Contains("WoRd"));
  EXPECT_FALSE(lookup.Contains("other"));
}

TEST(WordSet, StopWordSets) {
  // The list sizes are fixed here so that the item counts below can be checked as plain sums.
  EXPECT_EQ(kStopWords.size(), 161u);
  EXPECT_EQ(kHtmlWords.size(), 101u);
  EXPECT_EQ(kEmailWords.size(), 21u);

  CStopWordSet stops(256);
  EXPECT_EQ(ItemCount(stops), 161);
  for (const char* word : {"the", "The", "THE", "youre", "1st", "22nd", "23RD", "31st"}) {
    EXPECT_TRUE(stops.Contains(word)) << word;
  }
  // The blank in "them " is deliberate: lookup does not trim its argument.
  for (const char* word : {"them ", "32nd", "regards", "html"}) {
    EXPECT_FALSE(stops.Contains(word)) << word;
  }

  CHtmlWordSet html;
  EXPECT_EQ(html.GetBucketCount(), 512);
  // Because repeated words are stored again, the count is the exact sum of both lists even if they
  // overlap.
  EXPECT_EQ(ItemCount(html), 161 + 101);
  for (const char* word : {"the", "!doctype", "bgcolor", "https:", "blockquote", "ST1"}) {
    EXPECT_TRUE(html.Contains(word)) << word;
  }

  // Stop words, e-mail words, and seven days, twelve abbreviations and twelve months in
  // each of three languages. Day and month names are Windows-1252 bytes.
  CEmailStopWordSet email;
  EXPECT_EQ(email.GetBucketCount(), 512);
  // Each language adds 7 + 12 + 12 = 31 names, so the total is 161 + 21 + 93 = 275. Names shared
  // between languages are counted once for each.
  EXPECT_EQ(ItemCount(email), 161 + 21 + 3 * 31);
  for (const char* word : {"because", "Regards", "bcc", "fwd", "Sun", "december", "S\xF8n",
                           "l\xF8r", "Desember", "M\xE4rz", "okt", "Dez", "Avril"}) {
    EXPECT_TRUE(email.Contains(word)) << word;
  }
  EXPECT_FALSE(email.Contains("S\xC3\xB8n"));  // the same day in UTF-8
  EXPECT_FALSE(email.Contains("bgcolor"));
}

TEST(WordSet, EnglishWordsAndAcronyms) {
  EXPECT_EQ(kEnglishAcronyms.size(), 45u);
  EXPECT_EQ(kBrandAcronyms.size(), 19u);
  CEnglishWordSet english;
  EXPECT_EQ(english.GetBucketCount(), 3192);
  // Checked before the two calls below: the constructor must leave the acronyms out, and the same
  // word has to be found afterwards.
  EXPECT_FALSE(english.Contains("qzml"));
  english.AddAcronyms();
  english.AddBrandAcronyms();
  for (const char* word : {"qzml", "tesco", "mime", "MIME", "xhtml", "zdnet", "about", "we've",
                           "ph.d", "afaik", "crlf", "dword", "ipsec", "sync", "Words"}) {
    EXPECT_TRUE(english.Contains(word)) << word;
  }
  // The vocabulary is limited by length, so even "the" is absent, and a plural such as "mimes" is
  // not derived from "mime".
  for (const char* word : {"mimes", "a", "abandon", "the"}) {
    EXPECT_FALSE(english.Contains(word)) << word;
  }
  // Near the size of a common dictionary of such words, every one of four or five bytes.
  const size_t total = kEnglishDictionaryWords.size() + kEnglishExtraWords.size();
  EXPECT_GT(total, 5000u);
  EXPECT_LT(total, 6000u);
  // The 45 acronyms and 19 brand names were added above and belong to the sum.
  EXPECT_EQ(ItemCount(english), static_cast<int32_t>(total) + 45 + 19);
  for (CWordList list : {kEnglishDictionaryWords, kEnglishExtraWords}) {
    for (const char* word : list) {
      const size_t length = std::string(word).size();
      EXPECT_TRUE(length == 4 || length == 5) << word;
    }
  }
}

TEST(WordSet, EnglishDictionaryWordsAreInTheSystemDictionary) {
  std::ifstream file(kSystemDictionary);
  ASSERT_TRUE(file.is_open()) << kSystemDictionary << " is missing: install wamerican";
  std::set<std::string> dictionary;
  for (std::string line; std::getline(file, line);) dictionary.insert(line);
  std::set<std::string> extras(kEnglishExtraWords.begin(), kEnglishExtraWords.end());
  for (const char* word : kEnglishDictionaryWords) {
    // Unlike the word sets, std::set compares case exactly, so the spelling must match the
    // dictionary's.
    EXPECT_EQ(dictionary.count(word), 1u) << word;
    // The two lists must not overlap: a word the system dictionary knows belongs in the first one
    // only.
    EXPECT_EQ(extras.count(word), 0u) << word;
  }
}

TEST(WordSet, PersonNames) {
  CPersonNameSet names;
  EXPECT_EQ(names.GetBucketCount(), 1200);
  const size_t total = kEnglishPersonNames.size() + kScandinavianPersonNames.size();
  EXPECT_GT(total, 10000u);
  // Must precede the AddName call below, which adds one more item.
  EXPECT_EQ(ItemCount(names), static_cast<int32_t>(total));
  for (const char* name : {"john", "SMITH", "Ingrid", "Bj\xF8rn", "S\xF8ren", "Anne-Marie",
                           "karl-johan", "Johansson", "\xD8stergaard"}) {
    EXPECT_TRUE(names.Contains(name)) << name;
  }
  EXPECT_FALSE(names.Contains("Bj\xC3\xB8rn"));  // UTF-8
  EXPECT_FALSE(names.Contains("moreover"));
  names.AddName("Zyxwv");
  EXPECT_TRUE(names.Contains("ZYXWV"));

  // English names upper case, Scandinavian ones with an initial capital; 2 to 18 bytes.
  for (const char* name : kEnglishPersonNames) {
    const std::string text(name);
    EXPECT_TRUE(text.size() >= 2 && text.size() <= 18) << text;
    // Only A to Z is allowed here, so hyphenated names such as "Anne-Marie" can come from the
    // Scandinavian list alone.
    for (char c : text) EXPECT_TRUE(c >= 'A' && c <= 'Z') << text;
  }
  for (const char* name : kScandinavianPersonNames) {
    const std::string text(name);
    EXPECT_TRUE(text.size() >= 2 && text.size() <= 18) << text;
    // Plain char may be signed, and then 0xC5 and 0xD8, the Windows-1252 capitals Å and Ø, would
    // be negative and never equal the constants.
    const unsigned char first = static_cast<unsigned char>(text[0]);
    EXPECT_TRUE((first >= 'A' && first <= 'Z') || first == 0xC5 || first == 0xD8) << text;
  }
}

}  // namespace
