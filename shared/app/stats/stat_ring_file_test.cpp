// Tests of CStatRingFile: the slot clock (Advance, StartAt), whole-file saves and loads,
// refusal of files and offsets that do not belong to the ring, and save failures.
#include "shared/app/stats/stat_ring_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/app/stats/stat_history.h"
#include "shared/app/stats/stat_single_counter.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// Sunday 7 January 2024, 00:00:00 UTC.
constexpr TimeValue kSunday = 1704585600;

std::string Int32Bytes(int32_t value) {
  std::string bytes(4, 0);
  for (int i = 0; i < 4; i++)
    bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  return bytes;
}

class MinuteRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    ring.Init(folder.Join("setmin.dat").c_str(), 288, 300, kSunday);
    ASSERT_TRUE(ring.AddCounter(&history));
  }

  // Every slot numbered 1..288 by its position, current slot at position 0.
  void FillSlots() {
    std::vector<int32_t> values(288);
    for (int32_t i = 0; i < 288; i++) values[i] = i + 1;
    history.SetAll(values.data(), 0);
  }

  ScopedTestFolder folder;
  CStatRingFile ring;
  CStatHistory history;
};

TEST_F(MinuteRingTest, AdvanceMovesOneSlotPerWholePeriod) {
  struct Case {
    TimeValue offset;     // after the slot start
    int32_t position;     // of the current slot afterwards
    TimeValue slotStart;  // after kSunday
  };
  const Case cases[] = {
      {299, 0, 0},              // less than a period: nothing moves
      {300, 1, 300},            // exactly one period
      {20 * 60 + 10, 4, 1200},  // twenty minutes: four slots
      {-250, 0, 0},             // a little back (clock corrected): nothing moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ring.Init(folder.Join("setmin.dat").c_str(), 288, 300, kSunday);
    FillSlots();
    ring.Advance(kSunday + c.offset);
    EXPECT_EQ(history.GetPosition(), c.position);
    EXPECT_EQ(ring.GetSlotStart(), kSunday + c.slotStart);
    for (int32_t p = 1; p <= c.position; p++) EXPECT_EQ(history.GetSlot(p), 0) << p;
    EXPECT_EQ(history.GetSlot(0), 1);
    EXPECT_EQ(history.GetSlot(c.position + 1), c.position + 2);
  }
}

TEST_F(MinuteRingTest, GapLongerThanTheRingClearsEverySlotAndKeepsTheGrid) {
  FillSlots();
  const int64_t steps = 1000;  // more than three rings
  ring.Advance(kSunday + steps * 300 + 17);
  for (int32_t p = 0; p < 288; p++) EXPECT_EQ(history.GetSlot(p), 0) << p;
  // The same position as stepping slot by slot would reach.
  EXPECT_EQ(history.GetPosition(), steps % 288);
  EXPECT_EQ(ring.GetSlotStart(), kSunday + steps * 300);
  EXPECT_TRUE(ring.IsDirty());
}

TEST_F(MinuteRingTest, SlotStartFarAheadIsMovedBackOntoTheGridWithoutRolling) {
  FillSlots();
  ring.Advance(kSunday - 1000);  // clock set back by more than a slot
  EXPECT_EQ(ring.GetSlotStart(), kSunday - 1200);
  EXPECT_EQ(history.GetPosition(), 0);
  EXPECT_EQ(history.GetSlot(0), 1);
  ring.Advance(kSunday - 1200 + 300);
  EXPECT_EQ(history.GetPosition(), 1);
}

TEST(StatRingStartTest, CurrentSlotContainsTheStartTimeOnTheRingsGrid) {
  ScopedTimeZone zone("UTC");
  // Wednesday 10 January 2024, 13:27:42 UTC.
  const TimeValue t = kSunday + 3 * 86400 + 13 * 3600 + 27 * 60 + 42;
  struct Case {
    int32_t slots;
    int32_t period;
    TimeValue expected;
  };
  const Case cases[] = {
      {0, 0, t},                          // the current file: the time itself
      {288, 300, t - 2 * 60 - 42},        // 13:25:00
      {168, 3600, t - 27 * 60 - 42},      // 13:00:00
      {120, 86400, kSunday + 3 * 86400},  // Wednesday 00:00:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    CStatRingFile ring;
    ring.Init("unused", c.slots, c.period, 0);
    ring.StartAt(t);
    EXPECT_EQ(ring.GetSlotStart(), c.expected);
  }
  // Whatever the moment, the current slot is one that holds it.
  const TimeValue moments[] = {kSunday, kSunday + 86399,
                               kSunday + 6 * 86400 + 23 * 3600 + 59 * 60 + 59,
                               kSunday + 2 * 86400 + 59 * 60, kSunday + 23 * 3600 + 1};
  for (const Case& c : cases) {
    for (TimeValue moment : moments) {
      CStatRingFile ring;
      ring.Init("unused", c.slots, c.period, 0);
      ring.StartAt(moment);
      EXPECT_LE(ring.GetSlotStart(), moment) << c.period << " " << moment;
      EXPECT_GT(ring.GetSlotStart() + std::max(c.period, 1), moment) << c.period << " " << moment;
    }
  }
}

TEST_F(MinuteRingTest, SavedFileIsReadBackWithHeaderAndBlock) {
  history.Add(7);
  ring.Advance(kSunday + 600);
  history.Add(3);
  ASSERT_EQ(ring.Save(true), 12 + 4 + 4 * 288);
  EXPECT_FALSE(ring.IsDirty());

  CStatRingFile reloaded;
  CStatHistory block;
  reloaded.Init(folder.Join("setmin.dat").c_str(), 288, 300, kSunday + 700);
  ASSERT_TRUE(reloaded.AddCounterAt(&block, 12));
  EXPECT_TRUE(reloaded.Load());
  EXPECT_EQ(reloaded.GetSlotStart(), kSunday + 600);
  EXPECT_EQ(block.GetPosition(), 2);
  EXPECT_EQ(block.GetSlot(0), 7);
  EXPECT_EQ(block.GetSlot(2), 3);
}

TEST_F(MinuteRingTest, FileOfAnotherRingIsRefusedAndStartsAfresh) {
  std::string bytes = Int32Bytes(300) + Int32Bytes(300) + Int32Bytes(static_cast<int32_t>(kSunday));
  bytes += Int32Bytes(5) + std::string(4 * 300, '\x7f');
  ASSERT_TRUE(WriteTestFile(folder.Join("setmin.dat"), bytes));
  EXPECT_FALSE(ring.Load());
  EXPECT_TRUE(ring.WasRefused());
  EXPECT_EQ(history.GetPosition(), 0);
  EXPECT_EQ(history.GetSlot(5), 0);
  EXPECT_EQ(ring.GetImageSize(), 12 + 4 + 4 * 288);
}

TEST_F(MinuteRingTest, DamagedFilesAreReadOnlyWithinTheImage) {
  const std::string header =
      Int32Bytes(300) + Int32Bytes(288) + Int32Bytes(static_cast<int32_t>(kSunday));
  struct Case {
    const char* what;
    std::string body;
    int32_t position;
    int32_t slot0;
    int32_t slot1;
    bool repaired;
  };
  const Case cases[] = {
      // Shorter than the block: what is missing reads as zero.
      {"truncated", Int32Bytes(1) + Int32Bytes(9) + Int32Bytes(8), 1, 9, 8, false},
      // Longer than every block: the rest is not read.
      {"long", Int32Bytes(0) + Int32Bytes(4) + std::string(4 * 287 + 100000, '\x01'), 0, 4,
       0x01010101, false},
      // A position outside the ring: the block starts afresh.
      {"position", Int32Bytes(288) + Int32Bytes(9), 0, 0, 0, true},
      {"negative", Int32Bytes(-1) + Int32Bytes(9), 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CStatRingFile fresh;
    CStatHistory block;
    fresh.Init(folder.Join("setmin.dat").c_str(), 288, 300, kSunday);
    ASSERT_TRUE(fresh.AddCounter(&block));
    ASSERT_TRUE(WriteTestFile(folder.Join("setmin.dat"), header + c.body));
    EXPECT_TRUE(fresh.Load());
    EXPECT_EQ(fresh.GetImageSize(), 12 + 4 + 4 * 288);
    EXPECT_EQ(fresh.GetImage().GetLength(), fresh.GetImageSize());
    EXPECT_EQ(block.GetPosition(), c.position);
    EXPECT_EQ(block.GetSlot(0), c.slot0);
    EXPECT_EQ(block.GetSlot(1), c.slot1);
    EXPECT_EQ(block.IsDirty(), c.repaired);
    EXPECT_EQ(fresh.IsDirty(), c.repaired);
  }
}

TEST_F(MinuteRingTest, BlockPlacesOutsideTheImageOrTakenAreRefused) {
  CStatSingleCounter total("x");
  CStatRingFile current;
  current.Init(folder.Join("set.dat").c_str(), 0, 0, kSunday);
  ASSERT_TRUE(current.AddCounterAt(&total, 16));
  const int32_t refused[] = {0, 8, 13, -4, 16, kStatRingMaxImageBytes - 2, INT32_MAX - 3};
  for (int32_t offset : refused) {
    CStatSingleCounter other("y");
    EXPECT_FALSE(current.AddCounterAt(&other, offset)) << offset;
    EXPECT_FALSE(other.IsBound()) << offset;
  }
  CStatHistory overlapping;
  EXPECT_FALSE(ring.AddCounterAt(&overlapping, 12 + 4 * 100));  // inside the first block
  EXPECT_EQ(current.GetImageSize(), 20);
  CStatSingleCounter gap("z");
  EXPECT_TRUE(current.AddCounterAt(&gap, 12));  // the gap before the first block is free
}

TEST_F(MinuteRingTest, FailedSaveStaysDirtyIsReportedOnceAndIsRetried) {
  const std::string path = folder.Join("setmin.dat");
  std::filesystem::create_directory(path);  // the file cannot be replaced while this stands
  history.Add(5);
  EXPECT_EQ(ring.Save(true), 0);
  EXPECT_TRUE(ring.IsDirty());
  EXPECT_TRUE(ring.TakeSaveFailure());
  EXPECT_EQ(ring.Save(false), 0);
  EXPECT_FALSE(ring.TakeSaveFailure());  // the same run of failures

  std::filesystem::remove(path);
  EXPECT_EQ(ring.Save(false), 12 + 4 + 4 * 288);  // dirty, so the unforced save writes
  EXPECT_FALSE(ring.IsDirty());
  EXPECT_EQ(ReadTestFile(path).substr(16, 4), Int32Bytes(5));

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  history.Add(1);
  EXPECT_EQ(ring.Save(false), 0);
  EXPECT_TRUE(ring.TakeSaveFailure());  // a new run is reported again
}

TEST(StatRingTimeFieldTest, ThirtyTwoBitTimesAreWidenedNearTheReference) {
  struct Case {
    TimeValue time;
    TimeValue reference;
  };
  const Case cases[] = {
      {kSunday, kSunday + 3600},
      {-300, kSunday},                             // a ring started at time 0
      {int64_t{1} << 31, (int64_t{1} << 31) - 5},  // the first second past January 2038
      {4200000000, 4200000100},                    // the year 2103
  };
  for (const Case& c : cases) {
    const auto stored = static_cast<int32_t>(static_cast<uint32_t>(c.time));
    EXPECT_EQ(WidenStoredTime32(stored, c.reference), c.time) << c.time;
  }
}

TEST_F(MinuteRingTest, SlotStartPast2038SurvivesTheThirtyTwoBitField) {
  const TimeValue later = 4200000000;  // 2103
  ring.Init(folder.Join("setmin.dat").c_str(), 288, 300, later);
  ASSERT_GT(ring.Save(true), 0);
  CStatRingFile reloaded;
  reloaded.Init(folder.Join("setmin.dat").c_str(), 288, 300, later + 100);
  EXPECT_TRUE(reloaded.Load());
  EXPECT_EQ(reloaded.GetSlotStart(), later);
}

}  // namespace
