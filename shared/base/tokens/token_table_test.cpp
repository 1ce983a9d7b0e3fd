// Tests of CTokenTable: the tokenizer's word rules and options, counting and case,
// removal, merging and moving, the text form, and a table whose buckets and pool grow
// under load or cannot grow.
#include "shared/base/tokens/token_table.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "shared/base/testing/realloc_failure.h"

namespace {

// Every entry of the table as word -> count.
std::map<std::string, int> Entries(const CTokenTable& table) {
  std::map<std::string, int> entries;
  for (int32_t i = 0; i < table.GetEntryCount(); ++i) {
    const CTokenEntry* entry = table.GetEntryByIndex(i);
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) continue;
    const char* word = table.GetWord(*entry);
    entries[word] = static_cast<int>(entry->GetCount());
    // Every entry is found again by its word: it sits where its hash says.
    EXPECT_EQ(table.GetCount(word), static_cast<int32_t>(entry->GetCount())) << word;
  }
  EXPECT_EQ(table.GetEntryByIndex(table.GetEntryCount()), nullptr);
  return entries;
}

void Tokenize(CTokenTable& table, const std::string& text, const char* delimiters) {
  table.Tokenize(text.data(), static_cast<int32_t>(text.size()), delimiters, 1);
}

// A word set for the tokenizer, folding ASCII case as the system's word sets do.
class FoldedWords : public CWordLookup {
 public:
  FoldedWords(std::initializer_list<const char*> list) {
    for (const char* word : list) words.insert(Fold(word));
  }
  bool Contains(const char* word) const override { return words.count(Fold(word)) != 0; }

 private:
  static std::string Fold(std::string word) {
    for (char& c : word) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return word;
  }
  std::set<std::string> words;
};

std::unique_ptr<CStr> Text(const char* text) { return std::make_unique<CStr>(text); }

std::string Written(CTokenTable& table, int32_t minimumCount, bool writeAll) {
  CStr out;
  table.WriteText(out, minimumCount, writeAll);
  return out.GetTextOrEmpty();
}

TEST(TokenTable, TokenizerWordRules) {
  struct Case {
    std::string text;
    std::map<std::string, int> expected;
  };
  const Case cases[] = {
      // Digits in any mix need options this tokenizer does not have; the last word has
      // no delimiter behind it and is not counted.
      {"Hello world, BUY NOW!!! 50% 12345 $100 abc123 end",
       {{"hello", 1}, {"world", 1}, {"buy", 1}, {"now", 1}}},
      {"ab abc abcd ", {{"abc", 1}, {"abcd", 1}}},  // two bytes or fewer are dropped
      {"foo__bar--baz x", {{"foo_bar-baz", 1}}},
      {"abcdefghijklmnopqrst ", {{"abcdefghijklmno", 1}}},  // cut after 15 bytes
      {"caf\xE9 ", {{"cafz", 1}}},  // 0xE9 counts as 'A' + 233 mod 26 = 'Z'
      {"Mail mail MAIL ", {{"mail", 3}}},
      {std::string("one\0two three,", 14), {{"one", 1}, {"two", 1}, {"three", 1}}},
      {"nodelimiter", {{"nodelimiter", 1}}},  // nothing to cut at: the copy stays whole
      {",,, ,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CTokenTable table(10);
    Tokenize(table, c.text, " ,!");
    EXPECT_EQ(Entries(table), c.expected);
  }
}

TEST(TokenTable, SpamFilterOptionsOnAMixedLine) {
  CTokenTable table(100);
  const std::string text = "Hello world, BUY NOW!!! 50% 12345 $100 abc123 end";
  table.Tokenize(text.data(), static_cast<int32_t>(text.size()), " ,!", nullptr, nullptr, false,
                 1, 0x27D, CTokenTable::kNoFixedLength);
  // 'buy' is the pair of BUY and NOW: a three-byte first token ends the pair text.
  EXPECT_EQ(Entries(table), (std::map<std::string, int>{{"hello", 1},
                                                         {"world", 1},
                                                         {"hell-worl", 1},
                                                         {"_cbuy", 1},
                                                         {"_cnow", 1},
                                                         {"buy", 1},
                                                         {"50%", 1},
                                                         {"$100", 1}}));
}

TEST(TokenTable, TokenizerOptions) {
  struct Case {
    const char* name;
    std::string text;
    const char* delimiters;
    uint32_t options;
    int32_t fixedLength;
    std::map<std::string, int> expected;
  };
  constexpr int32_t kNone = CTokenTable::kNoFixedLength;
  const Case cases[] = {
      {"letters with digits up to 8 bytes", "abc123 abcdefgh1 x1y2z3 ", " ", 0x002, kNone,
       {{"abc123", 1}, {"x1y2z3", 1}}},
      {"cut after the first bang", "wow!!great now! ", " ", 0x004, kNone,
       {{"wow!", 1}, {"now!", 1}}},
      {"percentages and dollar amounts", "50% 12345% $$100$20 $5!x 100 -5- a-1 %50 7%x ", " ",
       0x008, kNone, {{"50%", 1}, {"$100", 1}, {"$5", 1}, {"%", 1}, {"7%", 1}}},
      {"either amount bit", "75% $9.99 ", " ", 0x010, kNone, {{"75%", 1}, {"$9.99", 1}}},
      {"capitals apart", "BUY Buy WOW!!! \xE9T\xE9 ", " ", 0x020, kNone,
       {{"_cbuy", 1}, {"buy", 1}, {"_cwow!!!", 1}, {"_cztz", 1}}},
      {"camel case", "HelloWorld HTMLParser getURLs ", " ", 0x040, kNone,
       {{"hello", 1}, {"world", 1}, {"htmlparser", 1}, {"get", 1}, {"urls", 1}}},
      // A delimiter among the capitals still ends the token.
      {"camel case and a capital delimiter", "ABTCD ", " T", 0x040, kNone, {}},
      {"pairs after blanks only", "good morning\tpeople, all here ", " \t,", 0x001, kNone,
       {{"good", 1}, {"morning", 1}, {"people", 1}, {"all", 2}, {"here", 1},
        {"good-morn", 1}, {"morn-peop", 1}}},
      // A dropped token (digits) ends the pairing.
      {"a dropped token breaks a pair", "first 2024 second third ", " ", 0x001, kNone,
       {{"first", 1}, {"second", 1}, {"third", 1}, {"seco-thir", 1}}},
      {"fixed length keeps every byte", "abcdefghij klmno ", " ", 0, 4,
       {{"abcd", 1}, {"efgh", 1}, {"klmn", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTokenTable table(50);
    table.Tokenize(c.text.data(), static_cast<int32_t>(c.text.size()), c.delimiters, nullptr,
                   nullptr, false, 1, c.options, c.fixedLength);
    EXPECT_EQ(Entries(table), c.expected);
  }
}

TEST(TokenTable, StopAndExclusionSetsAndMarkup) {
  const FoldedWords stops{"the", "and"};
  const FoldedWords names{"alice"};
  const std::string text =
      "The cat and Alice <!-- hidden words --> saw <B></b> the <INPUT type=text value=secret> "
      "dog</N> end ";
  CTokenTable table(50);
  table.Tokenize(text.data(), static_cast<int32_t>(text.size()), " ", &stops, &names, true, 2,
                 0x001, CTokenTable::kNoFixedLength);
  // Listed words are dropped and break pairs; the markup is gone before the text is cut
  // into tokens. "end" pairs with "dog", a three-byte token, so the pair text is "dog".
  EXPECT_EQ(Entries(table),
            (std::map<std::string, int>{{"cat", 2}, {"saw", 2}, {"dog", 4}, {"end", 2}}));
}

TEST(TokenTable, SettingsOfTheDictionaryTrainer) {
  CTokenTable table(10000);
  table.SetMinimumLength(5);
  table.SetMaximumLength(78);
  table.SetCaseSensitive(true);
  Tokenize(table, "Content-Type content-type Content-Type Subject: To: " +
                      std::string(100, 'x') + " ", " :");
  EXPECT_EQ(Entries(table), (std::map<std::string, int>{{"Content-Type", 2},
                                                         {"content-type", 1},
                                                         {"Subject", 1},
                                                         {std::string(78, 'x'), 1}}));
}

TEST(TokenTable, CountsAndLookup) {
  CTokenTable table(7);
  EXPECT_EQ(table.AddCount("Word", 2), 2);
  EXPECT_EQ(table.AddCount("WORD", 3), 5);
  EXPECT_EQ(table.GetCount("word"), 5);  // stored lower case, compared exactly
  EXPECT_EQ(table.GetCount("Word"), 0);
  ASSERT_NE(table.Find("wOrD"), nullptr);
  EXPECT_EQ(table.Find("absent"), nullptr);
  EXPECT_TRUE(table.IsModified());

  // Counts are 28 bits and wrap; the changed bit stays apart from them.
  CTokenEntry* entry = table.Find("word");
  entry->SetCount(CTokenEntry::kCountMask);
  EXPECT_EQ(table.AddCount("word", 1), 0);
  EXPECT_TRUE(entry->IsChanged());
}

TEST(TokenTable, WriteTextWritesChangedEntriesOnce) {
  CTokenTable table(3);
  table.AddCount("a", 1);
  table.AddCount("b", 3);
  CStr out;
  table.WriteText(out, 2, false);
  EXPECT_STREQ(out.GetTextOrEmpty(), "b:3;");
  out.Empty();
  table.WriteText(out, 2, false);
  EXPECT_STREQ(out.GetTextOrEmpty(), "");
  table.AddCount("b", 1);
  table.WriteText(out, 2, false);
  EXPECT_STREQ(out.GetTextOrEmpty(), "b:4;");
  out.Empty();
  table.SetCountSeparator('=');
  table.SetItemSeparator("\n");
  table.WriteText(out, -1, true);
  std::string all = out.GetTextOrEmpty();
  EXPECT_TRUE(all == "a=1\nb=4\n" || all == "b=4\na=1\n") << all;
}

TEST(TokenTable, LowerCaseAddsRemovalAndClear) {
  CTokenTable table(5);
  char word[] = "MiXed";
  EXPECT_EQ(table.AddCountLower(word, 2), 2);
  EXPECT_STREQ(word, "mixed");  // lower-cased in the caller's buffer
  EXPECT_EQ(table.AddCount("MIXED", 1), 3);
  EXPECT_TRUE(table.Contains("Mixed"));
  EXPECT_EQ(table.GetCountOrMinus("mixeD"), 3);
  EXPECT_EQ(table.GetCountOrMinus("absent"), -1);

  // AddWord inserts even a present word; Remove takes the newest and leaves the other.
  table.AddWord("Mixed", 7);
  EXPECT_EQ(table.GetEntryCount(), 2);
  EXPECT_EQ(table.GetCountOrMinus("mixed"), 7);
  EXPECT_EQ(table.Remove("MIXED"), 1);
  EXPECT_EQ(table.GetCountOrMinus("mixed"), 3);
  EXPECT_EQ(table.Remove("mixed"), 1);
  EXPECT_EQ(table.Remove("mixed"), 0);
  EXPECT_EQ(table.GetEntryCount(), 0);

  table.AddCount("again", 1);
  table.Clear();
  EXPECT_EQ(table.GetEntryCount(), 0);
  EXPECT_FALSE(table.Contains("again"));
  EXPECT_EQ(table.AddCount("again", 4), 4);

  // A case-sensitive table keeps the caller's case, also through AddCountLower.
  CTokenTable exact(5);
  exact.SetCaseSensitive(true);
  char upper[] = "UP";
  exact.AddCountLower(upper, 1);
  EXPECT_STREQ(upper, "UP");
  EXPECT_EQ(exact.GetCountOrMinus("up"), -1);
  EXPECT_EQ(exact.Remove("up"), 0);
  EXPECT_EQ(exact.Remove("UP"), 1);
}

TEST(TokenTable, MergeAndMove) {
  CTokenTable first(7);
  first.AddCount("shared", 2);
  first.AddCount("first", 1);
  CTokenTable second(13);
  second.AddCount("shared", 3);
  second.AddCount("second", 4);
  first.MergeFrom(second);
  EXPECT_EQ(Entries(first),
            (std::map<std::string, int>{{"shared", 5}, {"first", 1}, {"second", 4}}));

  // The moved table answers with the words' own bucket count, whatever it had itself;
  // the source is left empty and usable.
  second.SetMinimumLength(4);
  second.SetCountSeparator('=');
  CTokenTable moved(1000);
  moved.MoveFrom(second);
  EXPECT_EQ(moved.GetBucketCount(), 13);
  EXPECT_EQ(moved.GetMinimumLength(), 4);
  EXPECT_EQ(moved.GetCountOrMinus("second"), 4);
  EXPECT_EQ(moved.AddCount("shared", 1), 4);
  EXPECT_EQ(moved.AddCount("new", 1), 1);
  EXPECT_EQ(Written(moved, -1, true).find("new=1;") != std::string::npos, true);
  EXPECT_EQ(second.GetEntryCount(), 0);
  EXPECT_EQ(second.GetBucketCount(), 13);
  EXPECT_FALSE(second.Contains("second"));
  EXPECT_EQ(second.AddCount("second", 2), 2);
}

TEST(TokenTable, LoadFromText) {
  CTokenTable merged(11);
  std::unique_ptr<CStr> text = Text("x:1;y:2;x:5;");
  EXPECT_EQ(merged.LoadFromText(std::move(text), true, -1, -1), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Entries(merged), (std::map<std::string, int>{{"x", 5}, {"y", 2}}));
  EXPECT_FALSE(merged.IsModified());
  // Loaded entries count as new: a write of changed entries writes them all once.
  EXPECT_EQ(Written(merged, -1, false).size(), std::string("x:5;y:2;").size());
  EXPECT_EQ(Written(merged, -1, false), "");

  CTokenTable every(11);
  every.LoadFromText(Text("x:1;y:2;x:5;"), false, -1, -1);
  EXPECT_EQ(every.GetEntryCount(), 3);
  EXPECT_EQ(every.GetCountOrMinus("x"), 5);  // the newest of the two

  // A load replaces what the table held; an item without separator counts 0; empty items
  // and empty words are skipped; words are stored lower case.
  every.LoadFromText(Text(";;Word;:7;other:3;;"), false, -1, -1);
  EXPECT_EQ(Entries(every), (std::map<std::string, int>{{"word", 0}, {"other", 3}}));

  // Without merge, the bounds keep the counts below low or above high.
  CTokenTable bounded(11);
  bounded.LoadFromText(Text("a:1;b:5;c:9;d:10;"), false, 2, 9);
  EXPECT_EQ(Entries(bounded), (std::map<std::string, int>{{"a", 1}, {"d", 10}}));

  // Other separators and trim characters, read and written.
  CTokenTable trimmed(11);
  trimmed.SetCountSeparator('=');
  trimmed.SetItemSeparator("\r\n");
  trimmed.SetTrimChars("\" ");
  trimmed.LoadFromText(Text("\"alpha\"=3\r\n beta =4\n"), false, -1, -1);
  EXPECT_EQ(Entries(trimmed), (std::map<std::string, int>{{"alpha", 3}, {"beta", 4}}));
  trimmed.AddCount("\"gamma\"", 1);
  std::string written = Written(trimmed, -1, true);
  EXPECT_NE(written.find("gamma=1\r\n"), std::string::npos) << written;
  EXPECT_EQ(written.find('"'), std::string::npos) << written;
}

TEST(TokenTable, MemoryEstimate) {
  CTokenTable table(100);
  EXPECT_EQ(table.GetMemoryUsage(), 80 + 1);
  table.AddCount("one", 1);
  table.AddCount("two", 1);
  table.SetTrimChars("\"'");
  // Buckets in use, two entries, the separator and trim texts, and a pool of at least
  // "one\0two\0" (its capacity grows in steps).
  const int64_t buckets = table.Hash("one") == table.Hash("two") ? 1 : 2;
  EXPECT_GE(table.GetMemoryUsage(), 80 + 1 + 2 + 8 + 24 * buckets + 12 * 2);
  EXPECT_LE(table.GetMemoryUsage(), 80 + 1 + 2 + 1024 + 24 * buckets + 12 * 2);
}

TEST(TokenTable, ManyWordsInFewBuckets) {
  // One bucket holds every word: its array grows many times over.
  CTokenTable table(1);
  for (int i = 0; i < 5000; ++i) {
    std::string word = "w" + std::to_string(i);
    table.AddCount(word.c_str(), i % 7 + 1);
  }
  EXPECT_EQ(table.GetEntryCount(), 5000);
  EXPECT_EQ(table.GetCount("w4999"), 4999 % 7 + 1);
  EXPECT_EQ(table.GetCount("w0"), 1);
  EXPECT_EQ(table.AddCount("W2500", 10), 2500 % 7 + 1 + 10);
}

TEST(TokenTable, WordsThatCannotBeStoredAreLeftOut) {
  CTokenTable table(5);
  table.AddCount("kept", 1);
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(table.AddCount("kept", 1), 2);  // a present word needs no memory
    table.AddCount("somewhat longer new word that the pool cannot take", 1);
  }
  EXPECT_EQ(Entries(table), (std::map<std::string, int>{{"kept", 2}}));
}

}  // namespace
