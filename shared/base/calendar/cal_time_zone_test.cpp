// Tests of time zones: change tables from VTIMEZONE blocks, offsets at wall-clock times,
// the built-in zones, zone tables and their files.
#include "shared/base/calendar/cal_time_zone.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr char kCentralEurope[] =
    "BEGIN:VCALENDAR\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Test\r\nX-LIC-LOCATION:Europe/Test\r\n"
    "BEGIN:DAYLIGHT\r\nTZNAME:CEST\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZNAME:CET\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\nEND:VCALENDAR\r\n";

CCalDateTime At(const char* text, uint8_t extraFlags = 0) {
  CCalDateTime value;
  EXPECT_EQ(value.Parse(text), 0) << text;
  value.flags |= extraFlags;
  return value;
}

std::unique_ptr<CCalendar> Parsed(const char* text) {
  auto calendar = std::make_unique<CCalendar>();
  CStr source(text);
  EXPECT_EQ(calendar->Parse(source), 0);
  return calendar;
}

TEST(CalTimeZoneTest, OffsetsFollowTheDaylightRules) {
  std::unique_ptr<CCalendar> calendar = Parsed(kCentralEurope);
  const CCalTimeZone* zone = calendar->FindZone("Europe/Test");
  ASSERT_NE(zone, nullptr);
  EXPECT_STREQ(zone->GetLocation(), "Europe/Test");
  EXPECT_STREQ(zone->GetTzName(), "CET");
  const struct {
    const char* time;
    uint8_t flags;
    int32_t offset;
    int32_t daylight;
  } cases[] = {
      {"20240701T120000", 0, 7200, 1},
      {"20240115T120000", 0, 3600, 0},
      {"20240331T015959", 0, 3600, 0},
      {"20240331T023000", 0, 7200, 1},  // the skipped hour
      {"20241027T023000", 0, 3600, 0},  // the repeated hour
      {"20241027T023000", CCalDateTime::kDaylight, 7200, 1},
      {"20241027T030000", CCalDateTime::kDaylight, 3600, 0},
      {"20400701T120000", 0, 7200, 1},
      {"20990701T120000", 0, 7200, 1},
      {"19690701T120000", 0, 0, 0},  // before the first change
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    int32_t daylight = -1;
    EXPECT_EQ(zone->GetUtcOffset(At(c.time, c.flags), &daylight), c.offset);
    EXPECT_EQ(daylight, c.daylight);
  }
  // A later year rebuilds the table rather than adding the years again.
  EXPECT_EQ(zone->GetChangeCount(), 2 * (zone->GetEndYear() - 1970 + 1));

  const CCalDateTime summer = ConvertToZone(At("20240701T120000Z"), zone);
  EXPECT_EQ(summer.hour, 14);
  EXPECT_NE(summer.flags & CCalDateTime::kDaylight, 0);
  CCalDateTime local = At("20241027T023000");
  local.zone = zone;
  EXPECT_EQ(ConvertToZone(local, CalUTCZone()).hour, 1);
  local.flags |= CCalDateTime::kDaylight;
  EXPECT_EQ(ConvertToZone(local, CalUTCZone()).hour, 0);
}

// Zones written by libical list their onsets as RDATE lines, sometimes several values on
// one line: every one of them is a change.
TEST(CalTimeZoneTest, EveryRdateIsAChange) {
  std::unique_ptr<CCalendar> calendar = Parsed(
      "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:America/Test\r\n"
      "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0200\r\nDTSTART:20121021T000000\r\n"
      "RDATE:20121021T000000\r\nRDATE:20131020T000000,20141019T000000\r\n"
      "RDATE;VALUE=DATE-TIME:20151018T000000\r\nEND:DAYLIGHT\r\n"
      "BEGIN:STANDARD\r\nTZOFFSETFROM:-0200\r\nTZOFFSETTO:-0300\r\nDTSTART:20130217T000000\r\n"
      "RDATE:20130217T000000\r\nRDATE:20140216T000000\r\nRDATE:20150222T000000\r\n"
      "RDATE:20160221T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n");
  const CCalTimeZone* zone = calendar->FindZone("America/Test");
  ASSERT_NE(zone, nullptr);
  const struct {
    const char* time;
    int32_t offset;
  } cases[] = {
      {"20121101T120000", -7200}, {"20130301T120000", -10800}, {"20131101T120000", -7200},
      {"20140301T120000", -10800}, {"20141101T120000", -7200}, {"20150301T120000", -10800},
      {"20151101T120000", -7200}, {"20160301T120000", -10800}, {"20170301T120000", -10800},
  };
  for (const auto& c : cases) EXPECT_EQ(zone->GetUtcOffset(At(c.time), nullptr), c.offset) << c.time;
  EXPECT_EQ(zone->GetChangeCount(), 8);
}

// A zone whose rule repeats within the day is no zone's: its rule is refused, so a
// 500-byte file cannot expand into millions of changes; a daily one stops at the bound of
// changes a block may add. Each keeps its first onset.
TEST(CalTimeZoneTest, ZoneRulesThatWouldExpandWithoutEndAreBounded) {
  const struct {
    const char* rule;
    int32_t atMost;
  } cases[] = {
      {"FREQ=SECONDLY", 2},
      {"FREQ=MINUTELY;INTERVAL=1", 2},
      {"FREQ=HOURLY;BYMINUTE=0,30", 2},
      {"FREQ=DAILY", 2 * (kCalZoneLastYear - 1601 + 1) + 1},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string("BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Hostile/Zone\r\n"
                    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nDTSTART:19700101T000000\r\nRRULE:") +
        c.rule +
        "\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
        "DTSTART:19700101T000001\r\nRRULE:" + c.rule + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n";
    std::unique_ptr<CCalendar> calendar = Parsed(text.c_str());
    const CCalTimeZone* zone = calendar->FindZone("Hostile/Zone");
    ASSERT_NE(zone, nullptr) << c.rule;
    zone->GetUtcOffset(At("20300601T120000"), nullptr);
    EXPECT_GE(zone->GetChangeCount(), 2) << c.rule;
    EXPECT_LE(zone->GetChangeCount(), 2 * c.atMost) << c.rule;
  }
}

// The bound holds for the zone as a whole: a definition of many blocks, each within the
// bound on its own (the 240 KB of such blocks once took 14 s and 470 MB to expand),
// stops at it together; a zone with a long history of single changes keeps every one.
TEST(CalTimeZoneTest, AZoneOfManyBlocksStopsAtOneBoundForAllOfThem) {
  const auto zoneOf = [](int blocks, const char* rule) {
    std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Many/Blocks\r\n";
    for (int i = 0; i < blocks; ++i) {
      // Each block starts a minute later, so that no two expand to the same changes.
      char start[32];
      std::snprintf(start, sizeof start, "%04d0101T%02d%02d00", 1900 + i / 1440, i / 60 % 24, i % 60);
      text += std::string(i % 2 == 0 ? "BEGIN:DAYLIGHT" : "BEGIN:STANDARD") + "\r\nTZOFFSETFROM:+0100\r\n" +
              "TZOFFSETTO:+0200\r\nDTSTART:" + start + "\r\n" + rule +
              (i % 2 == 0 ? "END:DAYLIGHT\r\n" : "END:STANDARD\r\n");
    }
    return text + "END:VTIMEZONE\r\nEND:VCALENDAR\r\n";
  };
  const struct {
    int blocks;
    const char* rule;
    int32_t changes;  // -1: at most the bound
  } cases[] = {
      {100, "RRULE:FREQ=WEEKLY\r\n", -1},
      {3000, "RRULE:FREQ=YEARLY\r\n", -1},
      {400, "", 400},
  };
  constexpr int32_t kBound = 2 * (kCalZoneLastYear - 1601 + 1);
  for (const auto& c : cases) {
    std::unique_ptr<CCalendar> calendar = Parsed(zoneOf(c.blocks, c.rule).c_str());
    const CCalTimeZone* zone = calendar->FindZone("Many/Blocks");
    ASSERT_NE(zone, nullptr) << c.blocks;
    zone->GetUtcOffset(At("20300601T120000"), nullptr);
    if (c.changes < 0) {
      EXPECT_GE(zone->GetChangeCount(), kBound / 2) << c.blocks << " " << c.rule;
      EXPECT_LE(zone->GetChangeCount(), kBound) << c.blocks << " " << c.rule;
    } else {
      EXPECT_EQ(zone->GetChangeCount(), c.changes) << c.blocks;
    }
  }
}

// Worker threads may look up offsets too: the lazy expansion of a shared zone runs under
// one lock, so lookups racing it never see a half-built table.
TEST(CalTimeZoneTest, LookupsFromSeveralThreadsAgree) {
  std::unique_ptr<CCalendar> calendar = Parsed(kCentralEurope);
  const CCalTimeZone* zone = calendar->FindZone("Europe/Test");
  ASSERT_NE(zone, nullptr);
  std::vector<std::thread> threads;
  std::vector<int32_t> wrong(4, 0);
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int32_t year = 2099 - t; year >= 1971; year -= 3) {
        CCalDateTime summer = At("20240701T120000");
        summer.year = static_cast<int16_t>(year);
        if (zone->GetUtcOffset(summer, nullptr) != 7200) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int32_t>(4, 0));
}

TEST(CalTimeZoneTest, BuiltinZonesAndOffsetTexts) {
  CCalendar calendar;
  calendar.AddBuiltinZones();
  CCalTimeZoneTable& table = *calendar.GetZoneTable();
  const CCalDateTime noon = At("20240701T120000");
  const struct {
    const char* name;
    int32_t offset;
    const char* location;
  } zones[] = {
      {"cst", 8 * 3600, "China Standard Time"},  // the later of two rows
      {"nt", -12600, "Newfoundland Time"},
      {"US/CENTRAL", -6 * 3600, "USA Central"},
      {"US/Pacific", -8 * 3600, "USA Pacific"},
      {"ACST", 34200, "Australian Central Standard Time"},
      {"IDLW", -12 * 3600, "International Date Line West "},
  };
  for (const auto& c : zones) {
    const CCalTimeZone* zone = table.Find(c.name);
    ASSERT_NE(zone, nullptr) << c.name;
    EXPECT_EQ(zone->GetUtcOffset(noon, nullptr), c.offset) << c.name;
    EXPECT_STREQ(zone->GetLocation(), c.location);
  }
  EXPECT_EQ(CalBuiltinZoneCount(), 60);
  EXPECT_EQ(table.Find(""), nullptr);
  EXPECT_EQ(table.Find(nullptr), nullptr);
  EXPECT_EQ(table.Find("Mars/Olympus"), nullptr);

  const struct {
    const char* text;
    int32_t seconds;
  } offsets[] = {{"+0100", 3600}, {"-0530", -19800}, {"+013045", 5445}, {"+0000", 0},
                 {"+01", 60},     {"-1200", -43200}, {"+1400", 50400},  {"junk", 0},
                 {"-004430", -2670}, {"+000030", 30}};
  for (const auto& c : offsets) EXPECT_EQ(CalParseUtcOffset(c.text), c.seconds) << c.text;
}

TEST(CalTimeZoneTest, TablesSaveAndLoadTheirZones) {
  ScopedTestFolder folder;
  CCalTimeZoneTable table;
  auto fixed = std::make_unique<CCalTimeZone>("Fixed/Half");
  fixed->SetFixedOffset(-19800, "Somewhere");
  CStr written;
  fixed->WriteVTimeZone(written);
  EXPECT_STREQ(written.GetTextOrEmpty(),
               "BEGIN:VTIMEZONE\r\nTZID:Fixed/Half\r\nX-LIC-LOCATION:Somewhere\r\n"
               "BEGIN:STANDARD\r\nTZOFFSETTO:-0530\r\nTZOFFSETFROM:+0000\r\nEND:STANDARD\r\n"
               "END:VTIMEZONE\r\n");
  table.Add(std::move(fixed));
  std::unique_ptr<CCalendar> calendar = Parsed(kCentralEurope);
  for (auto& zone : calendar->GetZoneTable()->TakeAll()) table.Add(std::move(zone));
  EXPECT_TRUE(table.IsModified());
  ASSERT_EQ(table.SaveFile(folder.Join("zones.ics").c_str()), 0);
  EXPECT_FALSE(table.IsModified());
  EXPECT_EQ(table.SaveFile(folder.Join("missing/zones.ics").c_str()), CCalTimeZoneTable::kCannotWrite);

  CCalTimeZoneTable loaded;
  EXPECT_EQ(loaded.LoadFile(folder.Join("zones.ics").c_str()), 0);
  EXPECT_FALSE(loaded.IsModified());
  const CCalTimeZone* europe = loaded.Find("europe/test");
  ASSERT_NE(europe, nullptr);
  EXPECT_STREQ(europe->GetName(), "Europe/Test");  // the spelling it was defined with
  EXPECT_EQ(europe->GetUtcOffset(At("20240701T120000"), nullptr), 7200);
  // A zone written without DTSTART adds no changes when read back.
  ASSERT_NE(loaded.Find("Fixed/Half"), nullptr);
  EXPECT_EQ(loaded.Find("Fixed/Half")->GetUtcOffset(At("20240701T120000"), nullptr), 0);
  EXPECT_EQ(loaded.LoadFile(folder.Join("none.ics").c_str()), -1);

  std::unique_ptr<CCalTimeZone> removed = loaded.Remove("EUROPE/TEST");
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(loaded.Find("Europe/Test"), nullptr);
  loaded.DeleteAll();
  EXPECT_EQ(loaded.Find("Fixed/Half"), nullptr);
}

}  // namespace
