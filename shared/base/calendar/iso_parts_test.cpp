// Tests of ParseIsoParts: the ISO forms, a bare number as a time value, and the texts it
// refuses with the 1970 defaults.
#include "shared/base/calendar/iso_parts.h"

#include <gtest/gtest.h>

namespace {

TEST(IsoParts, ReadsTheFieldsPresent) {
  const struct {
    const char* text;
    int32_t result;
    int32_t fields[7];  // year, month, day, hour, minute, second, utc
  } cases[] = {
      {"2012-03-14T01:02:03Z", 1, {2012, 3, 14, 1, 2, 3, 1}},
      {"2012-03-14 01:02:03", 1, {2012, 3, 14, 1, 2, 3, 0}},
      {"2012-03-14T01:02Z", 1, {2012, 3, 14, 1, 2, 0, 1}},
      {"2012-03-14T01:02", 1, {2012, 3, 14, 1, 2, 0, 0}},
      {"2012-03-14T01", 1, {2012, 3, 14, 0, 0, 0, 0}},  // an hour alone reads as midnight
      {"2012-03-14Z", 1, {2012, 3, 14, 0, 0, 0, 1}},
      {"2012-03-14", 1, {2012, 3, 14, 0, 0, 0, 0}},
      {"2012-03-14T01:02:03.500Z", 1, {2012, 3, 14, 1, 2, 3, 0}},  // fractions end the read
      {"2012-03", 0, {1970, 1, 1, 0, 0, 0, 1}},
      {"", 0, {1970, 1, 1, 0, 0, 0, 1}},
      {"1331683200", 1, {2012, 3, 14, 0, 0, 0, 1}},
      {"4102444800", 1, {2100, 1, 1, 0, 0, 0, 1}},  // past 2038
      {"-86400", 1, {1969, 12, 31, 0, 0, 0, 1}},
      {"0", 1, {1970, 1, 1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int16_t year = -1;
    uint8_t month = 99, day = 99, hour = 99, minute = 99, second = 99, utc = 99;
    EXPECT_EQ(ParseIsoParts(c.text, year, month, day, hour, minute, second, utc), c.result);
    const int32_t got[7] = {year, month, day, hour, minute, second, utc};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], c.fields[i]) << "field " << i;
  }
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, utc = 0;
  EXPECT_EQ(ParseIsoParts(nullptr, year, month, day, hour, minute, second, utc), 0);
  EXPECT_EQ(year, 1970);
}

}  // namespace
