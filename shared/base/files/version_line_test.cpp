// Tests of the version line's text form: formatting, the line ends it accepts, the
// default for no header.
#include "shared/base/files/version_line.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionLine, FormatAndParse) {
  char line[48];
  EXPECT_EQ(FormatVersionLine(1, 0, line, sizeof line), 0);
  EXPECT_EQ(FormatVersionLine(2, 3, line, sizeof line), 7);
  EXPECT_STREQ(line, "Ver2.3\n");
  EXPECT_EQ(FormatVersionLine(2, 3, line, 4), 0);  // does not fit
  int32_t major = 0;
  int32_t minor = 0;
  EXPECT_EQ(ParseVersionLine("Ver7.8\rx", 8, &major, &minor), 7);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 8);
  EXPECT_EQ(ParseVersionLine(nullptr, 0, &major, &minor), 0);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
}

}  // namespace
