// The e-mail index's words: each case's words with the byte ranges the query parser reads
// to go on after a word, for spaced scripts, decomposed accents, the Turkish capital I,
// runs of ideographs (pairs) beside Latin letters, a lone ideograph and runs of Thai.
#include "archiveindex/indexes/email_words_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* text;
  std::vector<std::string> words;  // "word@start-end"
};

const Case kCases[] = {
    {"Hello, WORLD 42", {"hello@0-5", "world@7-12", "42@13-15"}},
    {"e-mail", {"e@0-1", "mail@2-6"}},
    {"\xC3\x80gora", {"\xC3\xa0gora@0-6"}},
    // Decomposed and composed, the same word; NFC changes the run, which keeps its range.
    {"cafe\u0301 caf\u00E9", {"caf\u00E9@0-6", "caf\u00E9@7-12"}},
    {"\u0130stanbul'da ISTANBUL", {"istanbul@0-9", "da@10-12", "istanbul@13-21"}},
    {"iPhone\u8D2D\u4E70\u4E86", {"iphone@0-6", "\u8D2D\u4E70@6-12", "\u4E70\u4E86@9-15"}},
    {"\u732B", {"\u732B@0-3"}},
    {"\u6771\u4EAC\u3001\u5927\u962A", {"\u6771\u4EAC@0-6", "\u5927\u962A@9-15"}},
    {"\u0E02\u0E49\u0E32\u0E27\u0E1C\u0E31\u0E14", {"\u0E02\u0E49\u0E32\u0E27@0-12", "\u0E1C\u0E31\u0E14@12-21"}},
    // Two runs of Thai, each cut at its own dictionary breaks.
    {"\u0E1C\u0E31\u0E14 \u0E02\u0E49\u0E32\u0E27\u0E1C\u0E31\u0E14",
     {"\u0E1C\u0E31\u0E14@0-9", "\u0E02\u0E49\u0E32\u0E27@10-22", "\u0E1C\u0E31\u0E14@22-31"}},
};

std::vector<std::string> WordsOf(const char* text, bool seams) {
  std::vector<std::string> words;
  for (const EmailWord& word : CutEmailWords(text, static_cast<int32_t>(std::string(text).size()), seams)) {
    words.push_back((word.text == kEmailWordSeam ? "|" : word.text) + "@" + std::to_string(word.start) + "-" +
                    std::to_string(word.end));
  }
  return words;
}

TEST(EmailWordsTest, WordsAndTheirRangesInEveryScript) {
  for (const Case& row : kCases) EXPECT_EQ(WordsOf(row.text, false), row.words) << row.text;
}

// With seams ("|" here), runs cut in different ways that touch keep a seam between their
// words; a blank, a mark on the letter before or runs cut alike make none.
TEST(EmailWordsTest, RunsThatTouchKeepASeamBetweenTheirWords) {
  const Case cases[] = {
      {"3\uC2DC\uC5D0", {"3@0-1", "|@1-1", "\uC2DC\uC5D0@1-7"}},
      {"3 \uC2DC\uAC04", {"3@0-1", "\uC2DC\uAC04@2-8"}},
      {"\u7B2C3\u56DE", {"\u7B2C@0-3", "|@3-3", "3@3-4", "|@4-4", "\u56DE@4-7"}},
      {"iPhone\u7528 x", {"iphone@0-6", "|@6-6", "\u7528@6-9", "x@10-11"}},
      {"cafe\u0301 Q3", {"caf\u00E9@0-6", "q3@7-9"}},
      {"\u0E1C\u0E31\u0E14A", {"\u0E1C\u0E31\u0E14@0-9", "|@9-9", "a@9-10"}},
      {"\u6771\u4EAC\u3042", {"\u6771\u4EAC@0-6", "\u4EAC\u3042@3-9"}},
  };
  for (const Case& row : cases) EXPECT_EQ(WordsOf(row.text, true), row.words) << row.text;
}

}  // namespace
