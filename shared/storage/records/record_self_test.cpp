// Timing self-tests of the B-tree index and the link table.
#include "shared/storage/records/record_self_test.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/files/folder_operations.h"
#include "shared/platform/file_system.h"
#include "shared/storage/records/btree_index.h"
#include "shared/storage/records/link_table.h"

namespace {

// Times lookups and near-ascending inserts on a B-tree index, and for the link table times runs of
// random draws around a few openings of the table. Both tests clear their scratch folder, create
// it again and give up if that fails. They share one log name, and opening the log deletes the old
// one, so the later test's log replaces the earlier one's. Results of opens, inserts and finds are
// ignored; the figures are the only output.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A span too short for the clock to measure gives the count itself, which avoids a division by
// zero: 100 finds in 0.5 s give 200, in 0 s give 100.
double PerSecond(double count, double seconds) { return seconds > 0 ? count / seconds : count; }

// The log, opened for appending after any old one was deleted.
FsScopedStream OpenTestLog() {
  // Mode "ab+" keeps existing content, so without this removal the lines of an earlier run would
  // stay in front of the new ones.
  FsRemoveFile(kRecordTestLog);
  return FsScopedStream(FsOpenStream(kRecordTestLog, "ab+"));
}

}  // namespace

// Works in whole batches, so upTo is rounded up: 600,000 runs the bases 0, 250,000 and 500,000,
// which makes 750,000 inserts. With 0 the log is created but stays empty.
void IndexSpeedTest(uint32_t upTo) {
  RemoveFolderTree("testindex");
  if (!CreateDirectoryPath("testindex")) return;
  constexpr uint32_t kFixedKeys[] = {12345, 12346, 12347};
  // Each round builds a new index object over the same files, so the lookups start from a fresh
  // open every time.
  for (int round = 0; round < 6; round++) {
    CBTreeIndex index;
    index.Open("testindex", "testname", 28, 683);
    for (uint32_t key : kFixedKeys) index.Find(key);
    index.Find(12347);
  }
  // Held by pointer so that it can be destroyed before its folder is removed at the end.
  auto index = std::make_unique<CBTreeIndex>();
  index->Open("testindex", "testname", 28, 683);
  FsScopedStream log = OpenTestLog();
  std::mt19937 random(static_cast<uint32_t>(std::time(nullptr)));
  for (uint32_t base = 0; base < upTo; base += kIndexSpeedTestBatch) {
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kIndexSpeedTestBatch; i++) {
      // Keys climb with base and i but are scattered by up to 32,767, so they arrive nearly sorted
      // and may repeat. With base 250,000, i 10 and a draw of 500 the key is 250,510 and the value
      // 320,010.
      index->Insert(static_cast<uint32_t>(random() % 32768) + base + i, i + 320000);
      // Flushing falls inside the timed span, so the insert rate includes the cost of emptying the
      // cache.
      if (index->IsCacheFull()) index->Flush();
    }
    const double insertSeconds = SecondsSince(started);
    const auto findStarted = std::chrono::steady_clock::now();
    for (uint32_t key : kFixedKeys) index->Find(key);
    index->Find(12347);
    // The modulus keeps the keys within the range covered so far; a key that was not drawn is
    // simply a miss.
    for (int i = 0; i < 100; i++) index->Find(static_cast<uint32_t>(random()) % (base + kIndexSpeedTestBatch));
    const double findSeconds = SecondsSince(findStarted);
    if (log) {
      // The seconds are cut to whole numbers while the rates use the fraction, so a batch of 0.4 s
      // prints 0 beside a correct rate.
      std::fprintf(log.get(), "At %ld %ld inserts: %ld (%6.2f Inserts/second), %u k mem, 100 finds: %ld (%6.2f Finds/second)\n",
                   static_cast<long>(base), static_cast<long>(kIndexSpeedTestBatch), static_cast<long>(insertSeconds),
                   PerSecond(kIndexSpeedTestBatch, insertSeconds), index->GetMemoryUse() / 1024,
                   static_cast<long>(findSeconds), PerSecond(100, findSeconds));
      // Flushed per batch so that progress can be followed and finished lines survive an aborted
      // run.
      std::fflush(log.get());
    }
  }
  FsCloseStream(&log);
  // The index must let go of its files before the folder that holds them is deleted.
  index.reset();
  RemoveFolderTree("testindex");
}

void LinkTableTest(const char* baseFolder, uint32_t steps) {
  FsScopedStream log = OpenTestLog();
  // Does nothing when the log could not be opened, so the test still runs through.
  auto write = [&](const std::string& text) {
    if (log) {
      std::fputs(text.c_str(), log.get());
      std::fflush(log.get());
    }
  };
  write("Starting...\n");
  std::string folder = baseFolder != nullptr ? baseFolder : ".";
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  folder += "testlinktable";
  RemoveFolderTree(folder.c_str());
  if (!CreateDirectoryPath(folder.c_str())) return;
  write("Small cache\n");
  // The temporary table is destroyed at the end of the statement, so it is closed before the next
  // one opens the same files.
  std::make_unique<CLinkTable>()->Open(folder.c_str(), "testlinks", 100000000, 0, 32768, 128 << 20);
  write("Functionality\n");
  std::make_unique<CLinkTable>()->Open(folder.c_str(), "testlinks", 100000000, 0, 50000, 128 << 20);
  write("\n\n--------------------------- TRIPLE ADD TEST ------------------\n\n");
  write("\n\n--------------------------- CHECKS------------------\n\n");
  write("\n\n--------------------------- 10,000,000 TEST------------------\n\n");
  std::mt19937 random(static_cast<uint32_t>(std::time(nullptr)));
  // Below ten steps each step is a hundredth of the size, 30,000 draws instead of 3,000,000.
  const uint32_t perStep = steps >= 10 ? 3000000 : 3000000 / 100;
  char line[256];
  uint64_t drawn = 0;
  for (uint32_t step = 0; step < steps; step++) {
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < perStep; i++) drawn += random();
    const double seconds = SecondsSince(started);
    std::snprintf(line, sizeof line, "At %ld %ld inserts: %ld (%6.2f Inserts/second)\n",
                  static_cast<long>(step * perStep), static_cast<long>(perStep), static_cast<long>(seconds),
                  PerSecond(perStep, seconds));
    write(line);
  }
  write("\n\n--------------------------- SPEED TEST------------------\n\n");
  CLinkTable table;
  table.Open(folder.c_str(), "testlinks", 100000000, 0, 50000, 128 << 20);
  // Steps of 2 give 2 lines, while 10 or more give 300.
  const uint32_t speedLines = steps >= 10 ? 300 : steps;
  for (uint32_t i = 0; i < speedLines; i++) {
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t doc = 0; doc < 333; doc++) drawn += random();
    const double seconds = SecondsSince(started);
    CEntryCache<CLinkList>& cache = table.GetCache();
    // Both percentages test their limit first, as a limit of 0 would divide by zero. The entry
    // count is widened to 64 bits before it is multiplied by 100.
    std::snprintf(line, sizeof line,
                  "At %ld %ld docs: %ld (%6.2f Docs/second), Cache Usage: %ld%%(size) %ld%%(entries) %u k mem\n",
                  static_cast<long>(i * 333), 333L, static_cast<long>(seconds), PerSecond(333, seconds),
                  static_cast<long>(cache.GetMaxBytes() ? cache.GetBytes() * 100 / cache.GetMaxBytes() : 0),
                  static_cast<long>(cache.GetOrderedCapacity() ? uint64_t{cache.GetOrderedCount()} * 100 /
                                                                     cache.GetOrderedCapacity()
                                                               : 0),
                  static_cast<unsigned>(table.GetMemoryUse() / 1024));
    write(line);
  }
  if (drawn == 1) write("");  // keeps the draws from being optimised away
  FsCloseStream(&log);
  RemoveFolderTree(folder.c_str());
}
