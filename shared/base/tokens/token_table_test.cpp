// Tests of CTokenTable: the tokenizer's word rules, counting and case, the text form,
// and a table whose buckets and pool grow under load or cannot grow.
#include "shared/base/tokens/token_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shared/base/testing/realloc_failure.h"

namespace {

// Every entry of the table as word -> count.
std::map<std::string, int> Entries(const CTokenTable& table) {
  std::map<std::string, int> entries;
  for (int32_t i = 0; i < table.GetEntryCount(); ++i) {
    const CTokenEntry* entry = table.GetEntryByIndex(i);
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) entries[table.GetWord(*entry)] = static_cast<int>(entry->GetCount());
  }
  EXPECT_EQ(table.GetEntryByIndex(table.GetEntryCount()), nullptr);
  return entries;
}

void Tokenize(CTokenTable& table, const std::string& text, const char* delimiters) {
  table.Tokenize(text.data(), static_cast<int32_t>(text.size()), delimiters, 1);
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
