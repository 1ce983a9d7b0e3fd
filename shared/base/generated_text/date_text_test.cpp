// Tests of the date texts of strings: the header forms in UTC and local time, the zone
// offset of each date on both sides of daylight-saving changes, round trips through both
// free-form parsers, and times that leave the string alone.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/time/date_parse.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

constexpr TimeValue kSample = 1055876580;  // Tue 2003-06-17 19:03:00 UTC

TEST(DateText, UtcAndLocalForms) {
  ScopedTimeZone scoped("Europe/Berlin");
  CStr out;
  out.SetDate(kSample, false);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Tue, 17 Jun 2003");
  out.AppendChar(' ');
  out.AppendTimeOfDay(kSample, false);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Tue, 17 Jun 2003 19:03:00 GMT");
  out.SetTimeOfDay(kSample, true);
  EXPECT_STREQ(out.GetTextOrEmpty(), "21:03:00");
  out.SetDateTime(kSample, false, true);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Tue, 17 Jun 2003 19:03:00 GMT");
  out.SetDateTime(kSample, true, false);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Tue, 17 Jun 2003 21:03:00");
  out.SetDateTime(kSample, true, true);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Tue, 17 Jun 2003 21:03:00 +0200");
  out.SetDateTime(2210241600, true, true);  // January 2040: winter time
  EXPECT_STREQ(out.GetTextOrEmpty(), "Sun, 15 Jan 2040 13:00:00 +0100");
  out.AppendDate(kSample, true);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Sun, 15 Jan 2040 13:00:00 +0100Tue, 17 Jun 2003");
}

TEST(DateText, NonPositiveTimesLeaveTheStringAlone) {
  CStr out("kept");
  EXPECT_EQ(out.SetDate(0, false), 4);
  EXPECT_EQ(out.SetTimeOfDay(-5, true), 4);
  EXPECT_EQ(out.SetDateTime(0, true, true), 4);
  EXPECT_EQ(out.AppendDate(-1, false), 4);
  EXPECT_EQ(out.AppendTimeOfDay(0, false), 4);
  EXPECT_STREQ(out.GetTextOrEmpty(), "kept");
}

// Every header date written with the local zone reads back as the same instant, on both
// sides of each daylight-saving change of 2026 (a zone offset taken once, or the offset of
// now, would put half of them an hour off).
TEST(DateText, LocalHeaderDatesRoundTripAcrossDaylightSavingChanges) {
  const struct {
    const char* zone;
    TimeValue change;
  } changes[] = {
      {"America/New_York", 1772953200}, {"America/New_York", 1793512800},
      {"Europe/Berlin", 1774746000},    {"Europe/Berlin", 1792890000},
  };
  for (const auto& c : changes) {
    ScopedTimeZone scoped(c.zone);
    for (TimeValue delta = -3 * 3600; delta <= 3 * 3600; delta += 1799) {
      const TimeValue time = c.change + delta;
      SCOPED_TRACE(testing::Message() << c.zone << " " << time);
      CStr header;
      header.SetDateTime(time, true, true);
      EXPECT_EQ(ParseDateTime(header.GetTextOrEmpty()), time) << header.GetTextOrEmpty();
      int32_t zoneMinutes = 0;
      EXPECT_EQ(ParseDateTimeWithZone(header.GetTextOrEmpty(), &zoneMinutes), time);
      CStr utc;
      utc.SetDateTime(time, false, true);
      EXPECT_EQ(ParseDateTime(utc.GetTextOrEmpty()), time) << utc.GetTextOrEmpty();
    }
  }
}

}  // namespace
