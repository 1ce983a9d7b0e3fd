// Tests of the size and number texts: units and scales, the single thousands separator,
// the smaller unit below one, and scales that would divide by zero.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(SizeText, UnitsAndScales) {
  const struct {
    int32_t value;
    const char* unit;
    int32_t scale;
    const char* text;
  } cases[] = {
      {1234567, "KB", 1, "1,205KB"},
      {500, "KB", 1, "1KB"},          // below a kilobyte
      {0, "KB", 1, "1KB"},
      {500, "MB", 1024, "500KB"},     // below a megabyte: kilobytes
      {2048, "MB", 1024, "2MB"},
      {524288000, "GB", 1, "500MB"},  // below a gigabyte: megabytes
      {3 * 1048576, "GB", 1024, "3GB"},
      {7, "KB", 2048, "7KB"},         // unit smaller than the scale: the value as it is
      {100, "MB", 2048, "100KB"},     // and so below one unit
      {2048, "KB", 0, "2KB"},         // a scale of 0 counts bytes
      {2048, "TB", 1, "2TB"},         // any other unit counts kilobytes
      {2048, "mb", 1, "2mb"},         // the comparison is exact
  };
  for (const auto& c : cases) {
    CStr out("x");
    EXPECT_EQ(out.SetSizeInUnits(c.value, c.unit, c.scale),
              static_cast<int32_t>(std::string(c.text).size()));
    EXPECT_STREQ(out.GetTextOrEmpty(), c.text) << c.value << c.unit << c.scale;
  }
  CStr out("size ");
  out.AppendSizeInUnits(2048, nullptr, 1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "size 2");
}

TEST(SizeText, SixtyFourBitCountsAndOneSeparator) {
  const struct {
    uint64_t value;
    const char* unit;
    int32_t scale;
    const char* text;
  } cases[] = {
      {1264196608ULL, "KB", 1, "1234,567KB"},  // only one separator is written
      {5497558138880ULL, "GB", 1, "5,120GB"},
      {UINT64_MAX, "GB", 1, "17179869,183GB"},
      {1023, "KB", 1, "1KB"},
      {3ULL << 40, "MB", 1, "3145,728MB"},
  };
  for (const auto& c : cases) {
    CStr out;
    out.AppendSizeInUnits64(c.value, c.unit, c.scale);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.text) << c.value;
    out.SetSizeInUnits64(c.value, c.unit, c.scale);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.text) << c.value;
  }
}

TEST(SizeText, Thousands) {
  const struct {
    int32_t value;
    char separator;
    const char* text;
  } cases[] = {
      {1234567, ',', "1,234,567"}, {0, ',', "0"},         {999, ',', "999"},
      {1000, '.', "1.000"},        {INT_MAX, ',', "2,147,483,647"},
      {-1234, ',', "-1,234"},      {INT_MIN, ',', "-2,147,483,648"},
      {100000, '\'', "100'000"},
  };
  for (const auto& c : cases) {
    CStr out("n=");
    out.AppendWithThousands(c.value, c.separator);
    EXPECT_EQ(std::string(out.GetTextOrEmpty()), std::string("n=") + c.text);
  }
}

}  // namespace
