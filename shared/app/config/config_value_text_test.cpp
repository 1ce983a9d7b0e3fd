// Tests of the stored forms of setting values and lists: escaping reads back as given,
// lists split at commas outside quotes (escapes inside quotes honoured) and round trip.
#include "shared/app/config/config_value_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"

namespace {

// Checks that stored text reads back as what was written, for single values and for whole lists.
// This helper copies the split entries into a vector, so that the tests can compare complete lists
// at once. The expected texts pin the exact stored bytes as well as the round trip, so a change of
// the stored form shows up here.
std::vector<std::string> Split(const char* text) {
  CSZList list;
  SplitConfigList(text, list);
  std::vector<std::string> entries;
  for (int32_t i = 0; i < list.GetCount(); ++i) entries.push_back(list.GetAt(i));
  return entries;
}

TEST(ConfigValueText, EscapedValuesReadBackAfterTrimAndUnquote) {
  struct Case {
    const char* value;
    const char* stored;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"tab\there", "\"tab\\there\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"back\\slash\\", "\"back\\\\slash\\\\\""},
      {"line\r\nbreak", "\"line\\r\\nbreak\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"inner blank", "inner blank"},
  };
  for (const Case& c : cases) {
    CStr stored;
    ASSERT_TRUE(EscapeConfigValue(c.value, stored));
    EXPECT_STREQ(stored.GetTextOrEmpty(), c.stored) << c.value;
    // What a read does to the stored text gives the value back.
    stored.Trim();
    stored.UnquoteUnescape();
    EXPECT_STREQ(stored.GetTextOrEmpty(), c.value);
  }
  // Starting from old text shows that a null value clears out instead of leaving it as it was.
  CStr stored("old");
  EXPECT_TRUE(EscapeConfigValue(nullptr, stored));
  EXPECT_EQ(stored.GetLength(), 0);
}

TEST(ConfigValueText, ListsSplitOutsideQuotesAndDropEmptyEntries) {
  EXPECT_EQ(Split("a,b,,c,"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Split("\"Four,4\",\"Five\""), (std::vector<std::string>{"Four,4", "Five"}));
  // The raw text is "x\\",y: the first backslash escapes the second, so the next quote closes the
  // entry and the comma cuts.
  EXPECT_EQ(Split("\"x\\\\\",y"), (std::vector<std::string>{"x\\", "y"}));
  // Splitting does not trim, so the blank after the comma stays in the entry.
  EXPECT_EQ(Split("a, b"), (std::vector<std::string>{"a", " b"}));
  // An open quote hides the comma, and without a closing quote the opening one is kept as text.
  EXPECT_EQ(Split("\"open,never closed"), (std::vector<std::string>{"\"open,never closed"}));
  EXPECT_EQ(Split("\"ends\\"), (std::vector<std::string>{"\"ends\\"}));
  EXPECT_TRUE(Split("").empty());
  EXPECT_TRUE(Split(nullptr).empty());
  CXSZList xlist;
  EXPECT_EQ(SplitConfigList("p,\"q,r\"", xlist), 2);
  EXPECT_STREQ(xlist.GetAt(1), "q,r");
}

TEST(ConfigValueText, QuotedJoinReadsBackEntryForEntry) {
  // Covers entries with quotes, commas, a trailing backslash and outer blanks; the last needs
  // escaping for its quote, which also protects its comma.
  const std::vector<std::string> entries = {
      "One", "\"Two\"", "Three,3", "\"a\",\"b\"", "C:\\dir\\", " pad ", "tab\t", "x\"y,z"};
  CSZList list;
  for (const std::string& entry : entries) list.Add(entry.c_str());
  CStr joined;
  ASSERT_TRUE(JoinConfigList(list, true, joined));
  EXPECT_EQ(Split(joined.GetTextOrEmpty()), entries) << joined.GetTextOrEmpty();
  CStr plain;
  ASSERT_TRUE(JoinConfigList(list, false, plain));
  // Without quoting the entries go out raw, so Three,3 would split into two; only the beginning of
  // the text is compared.
  EXPECT_EQ(std::string(plain.GetTextOrEmpty()).rfind("One,\"Two\",Three,3,", 0), 0u);
}

}  // namespace
