// Tests of the pattern formatter with English and caller's names, and of the ISO
// appenders into multibyte strings.
#include "shared/base/time/date_format.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/date_time.h"

namespace {

// Checks the pattern formatter and the ISO appenders against one fixed moment, so the expected
// texts can be written out as literals. A small helper formats into a fresh string for the pattern
// cases, while the append behaviour is checked separately on strings that already hold text.
constexpr TimeValue kSample = 1055876580;  // Tue 2003-06-17 19:03:00 UTC

// Passing false selects UTC fields, so the results do not depend on the zone of the machine
// running the tests.
std::string Pattern(const char* pattern, TimeValue time = kSample,
                    const CSZList* weekdays = nullptr, const CSZList* months = nullptr) {
  CStr out;
  FormatDatePattern(pattern, CDateTime(time, false), weekdays, months, out);
  return out.GetTextOrEmpty();
}

TEST(FormatDatePattern, Directives) {
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"%DOW, %DD %MOY %YYYY %hh:%mm:%ss", "Tue, 17 Jun 2003 19:03:00"},
      {"%M/%D/%YY %h:%mm %A", "6/17/03 7:03 PM"},
      {"%MM%a", "06pm"},
      {"%m:%s", "3:0"},
      {"100%", "100%"},
      {"%Y %YYY %%D %x", "%Y 03Y %%D %x"},
      {"%MOYx %DOWy", "Junx Tuey"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Pattern(c.pattern), c.text) << c.pattern;
  EXPECT_EQ(Pattern("%h %A %DD.%MM.", 1055808000 + 5), "12 AM 17.06.");  // 00:00:05
  // This time lies above 2147483647, so it would not survive being narrowed to a signed 32-bit
  // value.
  EXPECT_EQ(Pattern("%YYYY-%MM", 2214561600), "2040-03");
  CStr out("kept ");
  // A null pattern appends nothing and answers the existing length, the 5 bytes of "kept ".
  EXPECT_EQ(FormatDatePattern(nullptr, CDateTime(kSample, false), nullptr, nullptr, out), 5);
}

TEST(FormatDatePattern, CallersNames) {
  // Eight entries satisfy the minimum of seven; the repeated Sunday at index 7 is not reached,
  // because the index is folded into 0..6.
  CSZList weekdays(kWeekdayNameCount, kNorwegianWeekdays);
  CSZList months(kMonthNameCount, kGermanMonthNames);
  EXPECT_EQ(Pattern("%DOW %DD. %MOY", kSample, &weekdays, &months), "Tir 17. Juni");
  // Lists too short to hold every name are not used.
  CSZList shortList(3, kNorwegianWeekdays);
  // Tuesday is index 2 and would fit in three entries, yet the English name is expected because
  // the list is refused by its length.
  EXPECT_EQ(Pattern("%DOW %MOY", kSample, &shortList, &shortList), "Tue Jun");
}

TEST(IsoDates, AppendToMultibyteStrings) {
  CXStr out("at ");
  FormatUtcIsoDate(kSample, out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "at 2003-06-17T19:03:00Z");
  CXStr parts;
  FormatIsoFromParts(2040, 3, 5, 12, 0, 7, 1, parts);
  EXPECT_STREQ(parts.GetTextOrEmpty(), "2040-03-05T12:00:07Z");
  CXStr local;
  FormatIsoFromParts(2003, 6, 17, 9, 3, 0, 0, local);
  EXPECT_STREQ(local.GetTextOrEmpty(), "2003-06-17T09:03:00");
}

}  // namespace
