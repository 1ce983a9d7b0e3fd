// Tests of CStatisticsSet: the registry, the byte layout of the ring files (checked with
// Python's struct module), restarts after gaps of injected time, damaged index and ring
// files, save failures and counting from several threads.
#include "shared/app/stats/statistics_set.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/stat_index_file.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/storage/logs/locked_log_file.h"

namespace {

// Wednesday 10 January 2024, 13:27:42 UTC.
constexpr TimeValue kStart = 1704585600 + 3 * 86400 + 13 * 3600 + 27 * 60 + 42;

TimeValue fakeNow = kStart;
TimeValue FakeClock() { return fakeNow; }

// Reads the four ring files with Python's struct module and prints, per file, its size and
// header, then for each named offset the block: "<total>" in the current file,
// "<position>:<current slot>:<sum>" in the history files.
constexpr const char* kRingDump = R"(
import struct, sys
base, offsets = sys.argv[1], [int(x) for x in sys.argv[2].split(',')]
for ring, suffix in enumerate(('.dat', 'min.dat', 'hour.dat', 'day.dat')):
    data = open(base + suffix, 'rb').read()
    period, slots, start = struct.unpack_from('<iii', data, 0)
    out = ['%s %d %d %d %d' % (suffix, len(data), period, slots, start)]
    for off in offsets[ring::4]:
        if slots == 0:
            out.append('%d' % struct.unpack_from('<i', data, off)[0])
        else:
            pos = struct.unpack_from('<i', data, off)[0]
            values = struct.unpack_from('<%di' % slots, data, off + 4)
            out.append('%d:%d:%d' % (pos, values[pos], sum(values)))
    print(' '.join(out))
)";

// The disk of a set's save thread: every write waits while the disk is held (as a sync
// waits behind gigabytes of other writes), then goes to the file as usual.
class HeldDisk {
 public:
  StatisticsFileWriter Writer() {
    return [this](const std::string& path, const std::string& bytes) {
      {
        std::unique_lock<std::mutex> guard(mutex);
        began++;
        changed.notify_all();
        changed.wait(guard, [this] { return !held; });
      }
      return WriteStatisticsFile(path, bytes);
    };
  }
  void Hold() { SetHeld(true); }
  void Release() { SetHeld(false); }
  int Began() {
    std::lock_guard<std::mutex> guard(mutex);
    return began;
  }
  void WaitUntilBegan(int writes) {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return began >= writes; });
  }

 private:
  void SetHeld(bool value) {
    std::lock_guard<std::mutex> guard(mutex);
    held = value;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  int began = 0;
};

class StatisticsSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    fakeNow = kStart;
  }

  std::unique_ptr<CStatisticsSet> OpenSet(StatisticsFileWriter writer = WriteStatisticsFile) {
    auto set = std::make_unique<CStatisticsSet>(std::move(writer));
    set->SetClock(&FakeClock);
    set->SetLegacyFilePath(folder.Join("none.stats").c_str());
    set->Open(folder.Path().c_str(), "email");
    return set;
  }

  CStatCompositeCounter* Composite(CStatisticsSet& set, const char* name) {
    CStatCounter* counter = nullptr;
    EXPECT_EQ(set.GetCounter(kStatKindComposite, name, &counter), 0);
    EXPECT_NE(counter, nullptr);
    EXPECT_EQ(counter->GetKind(), kStatKindComposite);
    return static_cast<CStatCompositeCounter*>(counter);
  }

  // "<total> <minute sum>" of the counter as a set opened anew reads them from the files.
  std::string StoredTotals(const char* name) {
    auto reader = OpenSet();
    CStatCompositeCounter* counter = Composite(*reader, name);
    reader->Load();
    return std::to_string(counter->Get()) + " " + std::to_string(counter->GetMinute().Get());
  }

  std::string File(const char* suffix) {
    return ReadTestFile(folder.Join(std::string("email") + suffix));
  }

  std::string History(const CStatHistory& history) {
    CStr text;
    history.AppendValues(text);
    return text.GetTextOrEmpty();
  }

  ScopedTimeZone zone{"UTC"};
  ScopedTestFolder folder;
};

TEST_F(StatisticsSetTest, NamesAreFoundInAnyCaseAndKeptInLowerCase) {
  auto set = OpenSet();
  CStatCompositeCounter* upper = Composite(*set, "EmailIn");
  CStatCompositeCounter* lower = Composite(*set, "emailin");
  EXPECT_EQ(upper, lower);
  EXPECT_STREQ(upper->GetName(), "emailin");
  EXPECT_EQ(set->FindCounter("EMAILIN"), upper);
  set->SaveMeta(true);
  EXPECT_EQ(File("meta.dat"), "emailin:4:12,12,12,12\n");
}

TEST_F(StatisticsSetTest, GetCounterOfAnotherKindCreatesNothing) {
  auto set = OpenSet();
  CStatCounter* counter = reinterpret_cast<CStatCounter*>(&counter);
  EXPECT_EQ(set->GetCounter(2, "unknown", &counter), 0);
  EXPECT_EQ(counter, nullptr);
  EXPECT_EQ(set->FindCounter("unknown"), nullptr);
  CStatCounter* single = nullptr;
  EXPECT_EQ(set->GetCounter(kStatKindSingle, "logins", &single), 0);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->GetKind(), kStatKindSingle);
  EXPECT_EQ(set->GetCounter(2, "Logins", &counter), 0);  // an existing name is found
  EXPECT_EQ(counter, single);
  EXPECT_EQ(set->GetCounter(kStatKindComposite, "", &counter), -2);
  EXPECT_EQ(counter, nullptr);
}

TEST_F(StatisticsSetTest, RingFilesHaveTheDocumentedLayout) {
  ASSERT_FALSE(RunCommand("command -v python3").empty())
      << "python3 is missing: scripts/install-deps.sh installs it";
  auto set = OpenSet();
  CStatCompositeCounter* in = Composite(*set, "EmailIn");
  CStatCompositeCounter* out = Composite(*set, "EmailOut");
  CStatCounter* single = nullptr;
  set->GetCounter(kStatKindSingle, "Logins", &single);
  set->Load();
  in->Add(5);
  out->Add(1000);
  const int32_t minuteBefore = in->GetMinute().GetPosition();
  fakeNow = kStart + 3600;  // one hour on: twelve minute slots and one hour slot
  set->Tick(fakeNow);
  EXPECT_EQ(in->GetMinute().GetPosition(), (minuteBefore + 12) % 288);
  out->Add(2);
  out->Subtract(1);
  single->Add(-7);
  set->SaveMeta(true);

  EXPECT_EQ(in->GetOffset(), 12);
  EXPECT_EQ(out->GetOffset(), 16);
  EXPECT_EQ(out->GetMinute().GetOffset(), 1168);
  EXPECT_EQ(out->GetHour().GetOffset(), 688);
  EXPECT_EQ(out->GetDay().GetOffset(), 496);
  EXPECT_EQ(single->GetOffset(), 20);

  const std::string script = folder.Join("dump.py");
  ASSERT_TRUE(WriteTestFile(script, kRingDump));
  const std::string output =
      RunCommand("python3 " + script + " " + folder.Join("email") + " 12,12,12,12,16,1168,688,496");
  const TimeValue minuteStart = kStart - 2 * 60 - 42 + 3600;
  const TimeValue hourStart = kStart - 27 * 60 - 42 + 3600;
  const TimeValue dayStart = kStart - 13 * 3600 - 27 * 60 - 42;
  // Positions are those the rings reached in memory; Python must find the same.
  auto block = [](const CStatHistory& history, int32_t current, int32_t sum) {
    return std::to_string(history.GetPosition()) + ":" + std::to_string(current) + ":" +
           std::to_string(sum);
  };
  std::string expected;
  // Totals: two composite counters and the single one (4 bytes each after the header).
  expected += ".dat 24 0 0 " + std::to_string(kStart) + " 5 1001\n";
  // An hour on: the minute and hour rings rolled, the day ring did not.
  expected += "min.dat 2324 300 288 " + std::to_string(minuteStart) + " " +
              block(in->GetMinute(), 0, 5) + " " + block(out->GetMinute(), 1, 1001) + "\n";
  expected += "hour.dat 1364 3600 168 " + std::to_string(hourStart) + " " +
              block(in->GetHour(), 0, 5) + " " + block(out->GetHour(), 1, 1001) + "\n";
  expected += "day.dat 980 86400 120 " + std::to_string(dayStart) + " " +
              block(in->GetDay(), 5, 5) + " " + block(out->GetDay(), 1001, 1001) + "\n";
  EXPECT_EQ(output, expected);
  EXPECT_EQ(File("meta.dat").size(), std::string("emailin:4:12,12,12,12\n").size() +
                                         std::string("emailout:4:16,1168,688,496\n").size() +
                                         std::string("logins:0:20\n").size());
}

TEST_F(StatisticsSetTest, TwoCountersOnAFreshFolderGiveTheDocumentedSizes) {
  auto set = OpenSet();
  Composite(*set, "a");
  Composite(*set, "b");
  set->Load();
  set->SaveMeta(true);
  EXPECT_EQ(File(".dat").size(), 20u);
  EXPECT_EQ(File("min.dat").size(), 2324u);
  EXPECT_EQ(File("hour.dat").size(), 1364u);
  EXPECT_EQ(File("day.dat").size(), 980u);
}

TEST_F(StatisticsSetTest, RestartRestoresTotalsPositionsAndSlots) {
  std::string minute, hour, day;
  {
    auto set = OpenSet();
    CStatCompositeCounter* in = Composite(*set, "EmailIn");
    set->Load();
    for (int step = 0; step < 30; step++) {
      in->Add(step + 1);
      fakeNow += 1000;
      set->Tick(fakeNow);
    }
    minute = History(in->GetMinute());
    hour = History(in->GetHour());
    day = History(in->GetDay());
    set->SaveMeta(true);
  }
  auto set = OpenSet();
  CStatCompositeCounter* in = Composite(*set, "emailin");
  set->Load();
  EXPECT_EQ(in->Get(), 30 * 31 / 2);
  EXPECT_EQ(History(in->GetMinute()), minute);
  EXPECT_EQ(History(in->GetHour()), hour);
  EXPECT_EQ(History(in->GetDay()), day);
  EXPECT_EQ(set->GetRingFile(kStatRingCurrent).GetSlotStart(), fakeNow);
}

TEST_F(StatisticsSetTest, RestartAfterAGapMovesEachRingByItsWholePeriods) {
  struct Case {
    TimeValue gap;  // after the start of the last minute slot
    int64_t minuteSteps;
  };
  const Case cases[] = {
      {20 * 60, 4},  // twenty minutes: exactly four minute slots
      {20 * 60 - 1, 3},     {3 * 3600, 36},
      {2 * 86400 + 5, 576},  // more than the minute ring: it is cleared
      {200 * 86400, 57600},  // more than every ring
  };
  const int32_t slotCounts[3] = {288, 168, 120};
  const int32_t periods[3] = {300, 3600, 86400};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    ScopedTestFolder caseFolder;
    fakeNow = kStart;
    TimeValue starts[3];
    int32_t positions[3];
    {
      CStatisticsSet set;
      set.SetClock(&FakeClock);
      set.Open(caseFolder.Path().c_str(), "email");
      CStatCounter* counter = nullptr;
      set.GetCounter(kStatKindComposite, "in", &counter);
      set.Load();
      counter->Add(9);
      auto* in = static_cast<CStatCompositeCounter*>(counter);
      for (int32_t h = 0; h < 3; h++) {
        positions[h] = in->GetHistory(h)->GetPosition();
        starts[h] = set.GetRingFile(kStatRingMinute + h).GetSlotStart();
      }
      set.SaveMeta(true);
    }
    fakeNow = starts[0] + c.gap;
    CStatisticsSet set;
    set.SetClock(&FakeClock);
    set.Open(caseFolder.Path().c_str(), "email");
    CStatCounter* counter = nullptr;
    set.GetCounter(kStatKindComposite, "in", &counter);
    set.Load();
    auto* in = static_cast<CStatCompositeCounter*>(counter);
    EXPECT_EQ(in->Get(), 9);
    EXPECT_EQ(set.GetRingFile(kStatRingMinute).GetSlotStart(), starts[0] + 300 * c.minuteSteps);
    for (int32_t h = 0; h < 3; h++) {
      const CStatHistory& history = *in->GetHistory(h);
      const int64_t steps = (fakeNow - starts[h]) / periods[h];
      if (h == 0) {
        EXPECT_EQ(steps, c.minuteSteps);
      }
      // The same position as stepping slot by slot; the 9 counted before the restart
      // stays in its slot until the ring has gone round, every newer slot is zero.
      EXPECT_EQ(history.GetPosition(), (positions[h] + steps) % slotCounts[h]) << h;
      EXPECT_EQ(history.GetSlot(positions[h]), steps >= slotCounts[h] ? 0 : 9) << h;
      for (int64_t s = 1; s <= std::min<int64_t>(steps, slotCounts[h] - 1); s++) {
        EXPECT_EQ(history.GetSlot(static_cast<int32_t>((positions[h] + s) % slotCounts[h])), 0)
            << h << " " << s;
      }
      EXPECT_EQ(set.GetRingFile(kStatRingMinute + h).GetSlotStart(),
                starts[h] + steps * periods[h]);
    }
  }
}

TEST_F(StatisticsSetTest, UnforcedSaveKeepsTotalsThatWereOnlyCounted) {
  {
    auto set = OpenSet();
    CStatCompositeCounter* in = Composite(*set, "in");
    set->Load();
    set->SaveMeta(true);
    in->Add(41);
    set->SaveMeta(false);  // the periodic save; then the process ends without a forced one
  }
  auto set = OpenSet();
  CStatCompositeCounter* in = Composite(*set, "in");
  set->Load();
  EXPECT_EQ(in->Get(), 41);
  EXPECT_EQ(in->GetMinute().Get(), 41);
}

// The periodic save runs on the main loop: it takes the images and returns while the disk
// holds their write; saves asked meanwhile become one, written after it; the forced save
// at a stop returns once the latest values are on disk.
TEST_F(StatisticsSetTest, PeriodicSavesReturnWhileTheDiskHoldsTheWriteAndMergeIntoOne) {
  HeldDisk disk;
  auto set = OpenSet(disk.Writer());
  CStatCompositeCounter* in = Composite(*set, "in");
  set->Load();
  set->SaveMeta(true);
  ASSERT_EQ(StoredTotals("in"), "0 0");
  const int baseline = disk.Began();

  disk.Hold();
  in->Add(1);
  set->SaveMeta(false);  // returns although the disk holds its first file
  disk.WaitUntilBegan(baseline + 1);
  in->Add(2);
  set->SaveMeta(false);
  in->Add(4);
  set->SaveMeta(false);
  EXPECT_EQ(disk.Began(), baseline + 1);
  EXPECT_EQ(StoredTotals("in"), "0 0");  // nothing of the held save is on disk yet

  disk.Release();
  set->WaitForSaves();
  // The four dirty ring files of the held save, then of the two saves merged into one.
  EXPECT_EQ(disk.Began(), baseline + 2 * kStatRingCount);
  EXPECT_EQ(StoredTotals("in"), "7 7");

  disk.Hold();
  in->Add(8);
  set->SaveMeta(false);
  disk.WaitUntilBegan(baseline + 2 * kStatRingCount + 1);
  in->Add(16);
  std::thread stop([&] { set->SaveMeta(true); });  // waits for the held save, then writes
  disk.Release();
  stop.join();
  EXPECT_EQ(StoredTotals("in"), "31 31");
  EXPECT_EQ(File("meta.dat"), "in:4:12,12,12,12\n");
}

TEST_F(StatisticsSetTest, WriteFailuresKeepTheDataAndAreLoggedOnce) {
  const std::string logPath = folder.Join("statslog");
  CLockedLogFile log(logPath.c_str(), true, false);
  auto set = OpenSet();
  set->SetLog(&log);
  CStatCompositeCounter* in = Composite(*set, "in");
  set->Load();
  const std::string blocked = folder.Join("emailmin.dat");
  const std::string blockedIndex = folder.Join("emailmeta.dat");
  std::filesystem::create_directory(blocked);
  std::filesystem::create_directory(blockedIndex);
  in->Add(3);
  set->SaveMeta(true);
  set->SaveMeta(true);
  set->SaveMeta(false);
  set->WaitForSaves();
  EXPECT_TRUE(set->IsIndexDirty());
  log.Flush(true);
  const std::string logged = ReadTestFile(logPath + ".log");
  EXPECT_EQ(logged.find("emailmin.dat"), logged.rfind("emailmin.dat")) << logged;
  EXPECT_NE(logged.find("emailmin.dat"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("emailmeta.dat"), logged.rfind("emailmeta.dat")) << logged;
  EXPECT_NE(logged.find("emailmeta.dat"), std::string::npos) << logged;

  std::filesystem::remove(blocked);
  std::filesystem::remove(blockedIndex);
  set->SaveMeta(false);  // no new change: the failed files are still dirty and go out now
  set->WaitForSaves();
  EXPECT_FALSE(set->IsIndexDirty());
  EXPECT_EQ(File("meta.dat"), "in:4:12,12,12,12\n");
  set.reset();
  auto reopened = OpenSet();
  CStatCompositeCounter* again = Composite(*reopened, "in");
  reopened->Load();
  EXPECT_EQ(again->GetMinute().Get(), 3);
}

TEST_F(StatisticsSetTest, DamagedIndexLinesNeverPlaceBlocksOutsideOrOnTopOfOthers) {
  {
    auto set = OpenSet();
    Composite(*set, "good")->Add(77);
    set->Load();
    set->SaveMeta(true);
  }
  const std::string index =
      "good:4:12,12,12,12\r\n"
      "\n"
      "negative:4:-8,16,688,496\n"
      "header:0:4\n"
      "unaligned:4:18,1170,690,498\n"
      "huge:4:99999999999,16,688,496\n"
      "overlap:4:12,400,12,12\n"
      "short:4:16\n"
      "good:4:16,1168,688,496\n"  // a repeated name
      "other:7:100\n"             // a kind the set does not have
      "nokind\n";
  ASSERT_TRUE(WriteTestFile(folder.Join("emailmeta.dat"), index));
  auto set = OpenSet();
  set->Load();
  const char* expectedNames[] = {"good", "negative", "header", "unaligned",
                                 "huge", "overlap",  "short"};
  for (const char* name : expectedNames) EXPECT_NE(set->FindCounter(name), nullptr) << name;
  EXPECT_EQ(set->FindCounter("other"), nullptr);
  EXPECT_EQ(set->FindCounter("nokind"), nullptr);
  EXPECT_EQ(set->FindCounter("good")->Get(), 77);
  EXPECT_TRUE(set->IsIndexDirty());

  // Every bound block lies inside its image and no two overlap.
  for (int32_t ring = 0; ring < kStatRingCount; ring++) {
    CStatRingFile& file = set->GetRingFile(ring);
    std::vector<bool> used(static_cast<size_t>(file.GetImageSize()), false);
    for (const char* name : expectedNames) {
      CStatCounter* counter = set->FindCounter(name);
      CStatCounter* block = counter;
      if (ring > 0) {
        if (counter->GetKind() != kStatKindComposite) continue;
        block = static_cast<CStatCompositeCounter*>(counter)->GetHistory(ring - 1);
      }
      ASSERT_TRUE(block->IsBound()) << name << " " << ring;
      const int32_t end = block->GetOffset() + block->GetBlockSize();
      ASSERT_GE(block->GetOffset(), 12) << name << " " << ring;
      ASSERT_LE(end, file.GetImageSize()) << name << " " << ring;
      for (int32_t b = block->GetOffset(); b < end; b++) {
        EXPECT_FALSE(used[static_cast<size_t>(b)]) << name << " " << ring << " " << b;
        used[static_cast<size_t>(b)] = true;
      }
    }
  }
  // Moved blocks start at zero: none of them picked up the 77 of "good".
  for (const char* name : expectedNames) {
    if (std::string(name) != "good") {
      EXPECT_EQ(set->FindCounter(name)->Get(), 0) << name;
    }
  }
  // The repaired index is written and reads back to the same places.
  set->SaveMeta(false);
  set->WaitForSaves();
  EXPECT_FALSE(set->IsIndexDirty());
  const std::string repaired = File("meta.dat");
  set.reset();
  auto again = OpenSet();
  EXPECT_FALSE(again->IsIndexDirty());
  again->SaveMeta(true);
  EXPECT_EQ(File("meta.dat"), repaired);
}

TEST_F(StatisticsSetTest, OversizedIndexIsNotRead) {
  std::string index;
  while (index.size() <= static_cast<size_t>(kStatIndexMaxBytes)) index += "x:4:12,12,12,12\n";
  ASSERT_TRUE(WriteTestFile(folder.Join("emailmeta.dat"), index));
  auto set = OpenSet();
  EXPECT_EQ(set->FindCounter("x"), nullptr);
  EXPECT_TRUE(set->IsIndexDirty());
}

TEST_F(StatisticsSetTest, IndexWithMoreCountersThanASetKeepsIsCut) {
  std::string index;
  for (int32_t i = 0; i < kStatMaxIndexedCounters + 10; i++) {
    index += "c" + std::to_string(i) + ":0:" + std::to_string(12 + 4 * i) + "\n";
  }
  ASSERT_TRUE(WriteTestFile(folder.Join("emailmeta.dat"), index));
  auto set = OpenSet();
  EXPECT_NE(set->FindCounter(("c" + std::to_string(kStatMaxIndexedCounters - 1)).c_str()), nullptr);
  EXPECT_EQ(set->FindCounter(("c" + std::to_string(kStatMaxIndexedCounters)).c_str()), nullptr);
}

TEST_F(StatisticsSetTest, NamesThatWouldBreakTheIndexAreMadeSafe) {
  auto set = OpenSet();
  CStatCompositeCounter* odd = Composite(*set, "a:b\nc");
  EXPECT_STREQ(odd->GetName(), "a_b_c");
  EXPECT_EQ(Composite(*set, "A:B\nC"), odd);
  set->SaveMeta(true);
  EXPECT_EQ(File("meta.dat"), "a_b_c:4:12,12,12,12\n");
}

TEST_F(StatisticsSetTest, CountingFromSeveralThreadsWhileTickingAndSaving) {
  auto set = OpenSet();
  CStatCompositeCounter* in = Composite(*set, "in");
  set->Load();
  constexpr int kThreads = 4;
  constexpr int kAdds = 20000;
  std::vector<std::thread> counters;
  for (int t = 0; t < kThreads; t++) {
    counters.emplace_back([in] {
      for (int i = 0; i < kAdds; i++) in->Add(1);
    });
  }
  for (int pass = 0; pass < 50; pass++) {
    set->Tick(kStart + pass);  // within one minute slot: nothing rolls
    set->SaveMeta(pass % 10 == 0);
  }
  for (std::thread& thread : counters) thread.join();
  EXPECT_EQ(in->GetLocked(), kThreads * kAdds);
  EXPECT_EQ(in->GetMinute().GetLocked(), kThreads * kAdds);
  EXPECT_EQ(in->GetDay().GetLocked(), kThreads * kAdds);
}

}  // namespace
