// The entity table: its order, its fallback column and both look-ups.
#include "shared/email/html/html_entity_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HtmlEntityTable, IsSortedAndHoldsTheWindowsRows) {
  for (int32_t index = 1; index < kHtmlEntityCount; ++index) {
    EXPECT_LT(kHtmlEntityTable[index - 1].codePoint, kHtmlEntityTable[index].codePoint);
  }
  EXPECT_STREQ(GetHtmlEntityByCode(150), "ndash");
  EXPECT_STREQ(GetHtmlEntityByCode(8211), "ndash");
  EXPECT_STREQ(GetHtmlEntityByCode(39), "apos");
  EXPECT_EQ(GetHtmlEntityByCode(40), nullptr);
}

TEST(HtmlEntityTable, FallbackColumn) {
  struct Case {
    uint32_t codePoint;
    char fallback;
  } cases[] = {{34, '"'},     {149, '\xB7'}, {151, '-'},   {160, ' '},   {173, ' '},
               {196, '\xC4'}, {197, 0},      {215, '\xD7'}, {233, 0},    {247, '\xF7'},
               {255, 0},      {338, 0},      {913, 'A'},   {8217, '\''}, {8222, '"'},
               {8226, '\xB7'}, {8230, '.'},  {8364, 'e'},  {8656, '\xAB'}, {8194, ' '},
               {9830, 'd'}};
  for (const Case& item : cases) {
    const HtmlEntityRow* row = FindHtmlEntityByCode(item.codePoint);
    ASSERT_NE(row, nullptr) << item.codePoint;
    EXPECT_EQ(row->fallback, item.fallback) << item.codePoint;
  }
}

TEST(LookupHtmlEntity, MatchesNameAndSemicolonCaseSensitively) {
  auto find = [](const std::string& text) {
    return LookupHtmlEntity(text.data(), static_cast<int32_t>(text.size()));
  };
  ASSERT_NE(find("eacute; x"), nullptr);
  EXPECT_EQ(find("eacute;")->codePoint, 233u);
  EXPECT_EQ(find("Eacute;")->codePoint, 201u);
  EXPECT_EQ(find("bull;")->codePoint, 149u);  // the Windows-1252 row comes first
  EXPECT_EQ(find("EACUTE;"), nullptr);
  EXPECT_EQ(find("eacute"), nullptr);          // no ";" within the count
  EXPECT_EQ(find("eacutex;"), nullptr);
  EXPECT_EQ(LookupHtmlEntity("lt;", 2), nullptr);  // the ";" lies beyond the count
  // Every row's name finds a row with its code point or its Windows-1252 twin.
  for (const HtmlEntityRow& row : kHtmlEntityTable) {
    const HtmlEntityRow* found = find(std::string(row.name) + ";");
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_STREQ(found->name, row.name);
  }
}

}  // namespace
