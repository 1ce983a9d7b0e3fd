// Both free-form parsers against Python's email.utils.parsedate_to_datetime on real Date:
// header values (testdata/date_header_vectors.inc), under two local zones: header dates
// carry their own zone, so the local one must not matter.
#include <gtest/gtest.h>

#include "shared/base/time/date_parse.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

constexpr int kParseDateTime = 1;
constexpr int kParseWithZone = 2;

struct HeaderVector {
  const char* text;
  TimeValue seconds;
  int32_t zoneMinutes;
  int parsers;
};

const HeaderVector kHeaderVectors[] = {
#include "shared/base/time/testdata/date_header_vectors.inc"
};

TEST(DateHeaderVectors, AgreeWithPython) {
  ASSERT_GT(sizeof(kHeaderVectors) / sizeof(kHeaderVectors[0]), 100u);
  for (const char* zone : {"America/New_York", "Europe/Berlin"}) {
    ScopedTimeZone scoped(zone);
    for (const HeaderVector& v : kHeaderVectors) {
      SCOPED_TRACE(testing::Message() << zone << ": " << v.text);
      if ((v.parsers & kParseDateTime) != 0) {
        EXPECT_EQ(ParseDateTime(v.text), v.seconds);
      }
      if ((v.parsers & kParseWithZone) != 0) {
        int32_t minutes = 12345;
        EXPECT_EQ(ParseDateTimeWithZone(v.text, &minutes), v.seconds);
        EXPECT_EQ(minutes, v.zoneMinutes);
      }
    }
  }
}

}  // namespace
