// Tests of file-time conversion: the direct form in 64 bits (past 2038), the local form
// through the zone rules, and invalid file times.
#include "shared/base/files/file_time_convert.h"

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_time_zone.h"

namespace {

TEST(FileTimeConvert, DirectAndLocal) {
  TimeValue time = 0;
  EXPECT_TRUE(ConvertFileTime(kFileTimeAtUnixEpoch, &time, false));
  EXPECT_EQ(time, 0);
  const TimeValue in2100 = 4102444800;
  FileTime fileTime = 0;
  ASSERT_TRUE(UnixTimeToFileTime(in2100, &fileTime));
  EXPECT_TRUE(ConvertFileTime(fileTime, &time, false));
  EXPECT_EQ(time, in2100);
  {
    ScopedTimeZone zone("UTC");
    EXPECT_TRUE(ConvertFileTime(fileTime, &time, true));
    EXPECT_EQ(time, in2100);
  }
  {
    // The fields read as New York wall-clock time: 05:00 UTC in winter.
    ScopedTimeZone zone("America/New_York");
    EXPECT_TRUE(ConvertFileTime(fileTime, &time, true));
    EXPECT_EQ(time, in2100 + 5 * 3600);
  }
  EXPECT_FALSE(ConvertFileTime(-1, &time, false));
  EXPECT_EQ(time, -1);
  EXPECT_FALSE(ConvertFileTime(0, nullptr, false));
}

}  // namespace
