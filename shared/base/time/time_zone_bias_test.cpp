// Tests of the zone bias: per instant on both sides of daylight-saving changes (the bias
// of now is not the bias of every date), the Americas test, and the "+hhmm" form.
#include "shared/base/time/time_zone_bias.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/time/cached_clock.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

TEST(TimeZoneBias, PerInstantAcrossDaylightSavingChanges) {
  const struct {
    const char* zone;
    TimeValue instant;
    int32_t bias;
  } cases[] = {
      {"America/New_York", 1772953200 - 1, 300},  // 2026-03-08, before 02:00 EST
      {"America/New_York", 1772953200, 240},
      {"America/New_York", 1793512800 - 1, 240},  // 2026-11-01
      {"America/New_York", 1793512800, 300},
      {"Europe/Berlin", 1774746000 - 1, -60},     // 2026-03-29
      {"Europe/Berlin", 1774746000, -120},
      {"Europe/Berlin", 1792890000 - 1, -120},    // 2026-10-25
      {"Europe/Berlin", 1792890000, -60},
      {"Europe/Berlin", 2224756800, -120},        // July 2040
      {"Asia/Kolkata", 1055876580, -330},
  };
  for (const auto& c : cases) {
    ScopedTimeZone scoped(c.zone);
    EXPECT_EQ(GetTimeZoneBiasAt(c.instant), c.bias) << c.zone << " " << c.instant;
  }
}

TEST(TimeZoneBias, NowFollowsTheZoneSettings) {
  ScopedTimeZone berlin("Europe/Berlin");
  EXPECT_EQ(GetTimeZoneBias(), GetTimeZoneBiasAt(ReadSystemClock()));
  EXPECT_EQ(IsAmericasTimeZone(), 0);
  {
    ScopedTimeZone newYork("America/New_York");
    EXPECT_EQ(IsAmericasTimeZone(), 1);
  }
  {
    ScopedTimeZone saoPaulo("America/Sao_Paulo");  // UTC-3: bias 180
    EXPECT_EQ(IsAmericasTimeZone(), 1);
  }
  {
    ScopedTimeZone honolulu("Pacific/Honolulu");  // UTC-10: bias 600
    EXPECT_EQ(IsAmericasTimeZone(), 0);
  }
  {
    ScopedTimeZone utc("UTC");
    EXPECT_EQ(GetTimeZoneBias(), 0);
    CStr out;
    AppendLocalZoneOffset(out);
    EXPECT_STREQ(out.GetTextOrEmpty(), "+0000");
  }
}

TEST(TimeZoneBias, AppendZoneOffset) {
  const struct {
    int32_t bias;
    const char* text;
  } cases[] = {{300, "-0500"}, {-120, "+0200"}, {-330, "+0530"}, {0, "+0000"},
               {210, "-0330"}, {-765, "+1245"},
               {INT32_MIN, "+3579139408"}};  // the magnitude does not overflow
  for (const auto& c : cases) {
    CStr out("x");
    AppendZoneOffset(c.bias, out);
    EXPECT_EQ(std::string(out.GetTextOrEmpty()), std::string("x") + c.text) << c.bias;
  }
}

}  // namespace
