// Tests of the legacy statistics import: totals and per-hour rates into empty ring files,
// no import once the rings have content, and rings brought to now without a legacy file.
#include "shared/app/stats/legacy_statistics_import.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/files/whole_files.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// Wednesday 10 January 2024, 13:27:42 UTC.
constexpr TimeValue kFileTime = 1704893262;

// The set takes its clock as a plain function, so the time a test wants has to live in a variable
// outside the fixture.
TimeValue importNow = kFileTime;
TimeValue ImportClock() { return importNow; }

class LegacyImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    // A test may have moved the clock, and the variable outlives the fixture.
    importNow = kFileTime;
  }

  void WriteLegacy(const std::string& text) {
    ASSERT_TRUE(WriteTestFile(folder.Join("prog.stats"), text));
    // The time is stamped after writing, because writing would change it again; the import starts
    // the rings from it.
    ASSERT_EQ(SetFileTimes(folder.Join("prog.stats").c_str(), kFileTime), 0);
  }

  // Opens a set with the counters "EmailIn" (composite) and "Logins" (single), then loads.
  std::unique_ptr<CStatisticsSet> LoadSet() {
    // The order matters: the clock, the legacy path and both counters must be in place before
    // Load, because the import walks the registered counters only. Each call points in and logins
    // at the new set's counters.
    auto set = std::make_unique<CStatisticsSet>();
    set->SetClock(&ImportClock);
    set->SetLegacyFilePath(folder.Join("prog.stats").c_str());
    set->Open(folder.Path().c_str(), "email");
    CStatCounter* counter = nullptr;
    set->GetCounter(kStatKindComposite, "EmailIn", &counter);
    in = static_cast<CStatCompositeCounter*>(counter);
    set->GetCounter(kStatKindSingle, "Logins", &logins);
    set->Load();
    return set;
  }

  // Fixes the time zone so that expected slot boundaries do not depend on the machine.
  ScopedTimeZone zone{"UTC"};
  ScopedTestFolder folder;
  CStatCompositeCounter* in = nullptr;
  CStatCounter* logins = nullptr;
};

TEST_F(LegacyImportTest, TotalsAndHourlyRatesFillTheNewestSlots) {
  WriteLegacy("[STATISTICS]\nEmailIn=1234\nEmailInPerHour=60,60,60,60,60,60,\nLogins=8\n");
  auto set = LoadSet();
  EXPECT_EQ(in->Get(), 1234);
  EXPECT_EQ(logins->Get(), 8);
  EXPECT_EQ(in->GetHour().Get(), 60);
  EXPECT_EQ(in->GetHour().GetPosition(), 167);
  EXPECT_EQ(in->GetHour().GetSlot(166), 0);
  // Six samples are only part of a day's 144, yet the group counts: 360 / 6 = 60.
  EXPECT_EQ(in->GetDay().Get(), 60);
  EXPECT_EQ(in->GetMinute().GetPosition(), 287);
  // 60 per hour over 300 seconds is 60 x 300 / 3600 = 5, and six samples of two slots each cover
  // the last 12 slots.
  for (int32_t slot = 276; slot < 288; slot++) EXPECT_EQ(in->GetMinute().GetSlot(slot), 5) << slot;
  EXPECT_EQ(in->GetMinute().GetSlot(275), 0);
  // The import saved what it changed (the index in registry order).
  EXPECT_EQ(ReadTestFile(folder.Join("emailmeta.dat")), "logins:0:16\nemailin:4:12,12,12,12\n");
  EXPECT_EQ(ReadTestFile(folder.Join("emailhour.dat")).size(), 12u + 4 + 4 * 168);
}

TEST_F(LegacyImportTest, RingsMoveFromTheFilesTimeToNow) {
  WriteLegacy("[Statistics]\nEmailIn=5\nEmailInPerHour=60,60,60,60,60,60,\n");
  // 13:27:42 becomes 15:28:42, which crosses two hour boundaries, 14:00 and 15:00.
  importNow = kFileTime + 2 * 3600 + 60;  // two hours and a minute later
  auto set = LoadSet();
  EXPECT_EQ(in->GetHour().GetPosition(), (167 + 2) % 168);
  EXPECT_EQ(in->GetHour().GetSlot(167), 60);
  EXPECT_EQ(in->GetHour().Get(), 0);
  EXPECT_EQ(set->GetRingFile(kStatRingCurrent).GetSlotStart(), importNow);
  EXPECT_LE(set->GetRingFile(kStatRingMinute).GetSlotStart(), importNow);
  // Together with the line before, this says that now lies inside the current 300-second slot.
  EXPECT_GT(set->GetRingFile(kStatRingMinute).GetSlotStart() + 300, importNow);
}

TEST_F(LegacyImportTest, WithoutRateKeysOnlyTotalsAreSet) {
  WriteLegacy("[STATISTICS]\nEmailIn=77\n");
  auto set = LoadSet();
  EXPECT_EQ(in->Get(), 77);
  EXPECT_EQ(logins->Get(), 0);
  CStr values;
  in->GetHour().AppendValues(values);
  // Finding nothing but zeros and commas means that every hour slot is 0.
  EXPECT_EQ(std::string(values.GetTextOrEmpty()).find_first_not_of("0,"), std::string::npos);
}

TEST_F(LegacyImportTest, RingFilesWithContentSuppressTheImport) {
  {
    // The inner block destroys this set before the second one opens the same folder, so the second
    // load sees only what was saved.
    auto set = LoadSet();  // no legacy file yet
    in->Add(3);
    set->SaveMeta(true);
  }
  WriteLegacy("[STATISTICS]\nEmailIn=1234\n");
  auto set = LoadSet();
  EXPECT_EQ(in->Get(), 3);
}

TEST_F(LegacyImportTest, WithoutALegacyFileTheRingsStartAtNowAndEmpty) {
  auto set = LoadSet();
  EXPECT_EQ(in->Get(), 0);
  EXPECT_EQ(set->GetRingFile(kStatRingCurrent).GetSlotStart(), kFileTime);
  // At 13:27:42 the five-minute slot began at 13:25:00 and the hour slot at 13:00:00.
  EXPECT_EQ(set->GetRingFile(kStatRingMinute).GetSlotStart(), kFileTime - 2 * 60 - 42);
  EXPECT_EQ(set->GetRingFile(kStatRingHour).GetSlotStart(), kFileTime - 27 * 60 - 42);
  in->Add(4);  // counted before the first tick: stays in the current slot
  // 13:27:52 is still in the slot that began at 13:25:00, so the count must not have moved on.
  set->Tick(importNow + 10);
  EXPECT_EQ(in->GetMinute().Get(), 4);
}

TEST_F(LegacyImportTest, HostileRatesNeitherWrapNorGoNegative) {
  WriteLegacy("[STATISTICS]\nEmailIn=-3\nEmailInPerHour=-600,99999999999999,abc,,\n");
  auto set = LoadSet();
  EXPECT_EQ(in->Get(), -3);
  EXPECT_GE(in->GetHour().Get(), 0);
  // The list parses to -600, 99999999999999 and 0 for "abc", with the empty pieces skipped. As
  // usable rates these are 0, INT32_MAX and 0, so one group sums to INT32_MAX before the division
  // by 6.
  EXPECT_EQ(in->GetHour().Get(), INT32_MAX / 6);
  for (int32_t slot = 0; slot < 288; slot++) EXPECT_GE(in->GetMinute().GetSlot(slot), 0) << slot;
}

}  // namespace
