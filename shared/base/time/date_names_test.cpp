// Tests of the name table and the month lookup.
#include "shared/base/time/date_names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Pins down the name tables and the month lookup. The table checks cover the repeated Sunday,
// single-byte Latin-1 letters and the three-letter month abbreviations; the lookup checks cover
// prefixes, case, empty input and the order in which the lists are searched.
TEST(DateNames, TableShape) {
  EXPECT_STREQ(kEnglishWeekdayAbbreviations[0], "Sun");
  EXPECT_STREQ(kEnglishWeekdayAbbreviations[kWeekdayNameCount - 1], "Sun");
  EXPECT_STREQ(kNorwegianWeekdays[6], "L\xF8r");
  EXPECT_STREQ(kGermanMonthAbbreviations[2], "M\xE4r");
  EXPECT_STREQ(kGermanMonthAbbreviations[3], "Avr");
  EXPECT_STREQ(kGermanMonthNames[3], "Avril");
  EXPECT_STREQ(kNorwegianMonthNames[11], "Desember");
  for (const char* const* list : {kEnglishMonthAbbreviations, kNorwegianMonthAbbreviations,
                                  kGermanMonthAbbreviations}) {
    for (int32_t i = 0; i < kMonthNameCount; ++i) EXPECT_EQ(std::strlen(list[i]), 3u);
  }
}

TEST(DateNames, FindMonthIndex) {
  // The count limits the comparison, not the text: "May" with n = 2 compares only "Ma" and so
  // gives March, the earlier entry. "Junes" with n = 5 runs past the end of both "Jun" and "June"
  // and finds nothing.
  const struct {
    int32_t n;
    const char* text;
    int32_t expected;
  } cases[] = {
      {1, "M", 3},        {2, "Ju", 6},   {3, "jun", 6},    {4, "Sept", 9},
      {9, "September", 9}, {5, "Junes", 0}, {3, "Dec", 12}, {7, "JANUARY", 1},
      {0, "Jun", 0},      {3, "", 0},     {3, "Foo", 0},    {2, "May", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindMonthIndex(c.n, c.text, kEnglishMonthAbbreviations, kEnglishMonthNames),
              c.expected)
        << c.text << " " << c.n;
  }
  EXPECT_EQ(FindMonthIndex(3, nullptr, kEnglishMonthAbbreviations, kEnglishMonthNames), 0);
  EXPECT_EQ(FindMonthIndexInText("Okt", kGermanMonthAbbreviations, kGermanMonthNames), 10);
  // The text is four Latin-1 bytes, one more than the abbreviation, so the match comes from the
  // full names.
  EXPECT_EQ(FindMonthIndexInText("M\xE4rz", kGermanMonthAbbreviations, kGermanMonthNames), 3);
  EXPECT_EQ(FindMonthIndexInText("Sept", kEnglishMonthAbbreviations, kEnglishMonthNames), 9);
  EXPECT_EQ(FindMonthIndexInText(nullptr, kEnglishMonthAbbreviations, kEnglishMonthNames), 0);
}

}  // namespace
