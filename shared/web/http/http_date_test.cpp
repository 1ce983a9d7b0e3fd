// Tests of HTTP dates: the IMF-fixdate writer and the reader of the three forms.
#include "shared/web/http/http_date.h"

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

// Checks the writer against fixed texts, the reader against valid and malformed ones, and then
// both against each other. The example time below, which one date spells in all three forms,
// anchors most of the reader's table and the two-digit year test.
constexpr TimeValue kRfcExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HTTPDate, WritesImfFixdates) {
  const struct {
    TimeValue time;
    const char* text;
  } cases[] = {
      {kRfcExample, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {1796428800, "Sat, 05 Dec 2026 00:00:00 GMT"},  // the day is always two digits
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},  // past 2038
  };
  for (const auto& c : cases) {
    // Text already in the string shows that the date is appended and does not replace it.
    CStr out("Date: ");
    AppendHTTPDate(c.time, out);
    EXPECT_EQ(std::string(out.GetTextOrEmpty()), std::string("Date: ") + c.text);
  }
  CStr out("kept");
  // Zero is the boundary of the writer's guard, so the string must stay as it was.
  AppendHTTPDate(0, out);
  EXPECT_STREQ(out.GetTextOrEmpty(), "kept");
}

// The malformed rows mostly change one detail of a valid date, such as a one-digit day, another
// zone, lower case or a field out of range, so a failure points to the rule that broke.
TEST(HTTPDate, ReadsTheThreeFormsAndNothingElse) {
  const struct {
    const char* text;
    TimeValue time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
      {"Sun Nov  6 08:49:37 1994", kRfcExample},
      {"Sun Nov 16 08:49:37 1994", kRfcExample + 10 * 86400},
      {"  Sun, 06 Nov 1994 08:49:37 GMT \t", kRfcExample},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\nNext: header", kRfcExample},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2028 12:00:00 GMT", 1835438400},
      {"Thu, 31 Dec 2099 23:59:59 GMT", 4102444799},
      // Not HTTP dates.
      {"", -1},
      {"Sun, 6 Nov 1994 08:49:37 GMT", -1},
      {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
      {"Sun, 06 Nov 1994 08:49:37 +0000", -1},
      {"sun, 06 nov 1994 08:49:37 GMT", -1},
      {"Sun, 06 Nov 1994 08:49 GMT", -1},
      {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
      {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
      {"Mon, 30 Feb 2026 08:49:37 GMT", -1},
      {"Fri, 29 Feb 2030 08:49:37 GMT", -1},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", -1},
      {"Sun, 06 Nov 19945 08:49:37 GMT", -1},
      {"Sun Nov 6 08:49:37 1994", -1},
      {"1994-11-06T08:49:37Z", -1},
      {"784111777", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHTTPDate(c.text), c.time) << "'" << c.text << "'";
  EXPECT_EQ(ParseHTTPDate(nullptr), -1);
}

TEST(HTTPDate, TwoDigitYearsAreNeverMoreThanFiftyYearsAhead) {
  // Read in this century's first half: "95" is 1995, "30" is 2030.
  EXPECT_EQ(ParseHTTPDate("Monday, 06-Nov-95 08:49:37 GMT"), kRfcExample + 365 * 86400);
  const TimeValue in2030 = ParseHTTPDate("Wednesday, 06-Nov-30 08:49:37 GMT");
  // This is 13149 days after the example: 36 years of 365 days and nine leap days.
  EXPECT_EQ(in2030, 1920185377);
}

TEST(HTTPDate, RoundTrips) {
  // The step is 37 days, one hour and seven seconds, so date and time of day both shift on each
  // pass. The start is 1 because a time of 0 writes no text to read back.
  for (TimeValue time = 1; time < 4102444800; time += 86400 * 37 + 3607) {
    CStr out;
    AppendHTTPDate(time, out);
    ASSERT_EQ(ParseHTTPDate(out.GetTextOrEmpty()), time) << out.GetTextOrEmpty();
  }
}

}  // namespace
