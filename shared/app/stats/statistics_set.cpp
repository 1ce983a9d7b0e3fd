// CStatisticsSet: the counter registry, the four ring files and the index file.
#include "shared/app/stats/statistics_set.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "shared/app/stats/legacy_statistics_import.h"
#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/stat_index_file.h"
#include "shared/app/stats/stat_single_counter.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/locked_log_file.h"

namespace {

// Keeps a set of named counters whose values live in four ring files, with an index that records
// where each counter's blocks lie. Open prepares the rings and lets the index bind the stored
// counters, so that Load can then read the files into those blocks. SaveMeta copies what has
// changed into images under the set's lock and leaves the writing to the saver thread; the
// outcomes come back at the next save or in WaitForSaves. Each counter is given the set's lock
// when it is created.
struct RingShape {
  const char* suffix;
  // Slots times period is the time a ring covers: 288 x 300 s is one day, 168 x 3600 s one week
  // and 120 x 86400 s 120 days.
  int32_t slots;
  int32_t period;
};

// In ring order: current, minute, hour, day.
constexpr RingShape kRingShapes[kStatRingCount] = {
    {".dat", 0, 0}, {"min.dat", 288, 300}, {"hour.dat", 168, 3600}, {"day.dat", 120, 86400}};

constexpr const char* kLegacySuffix = ".stats";

// The block of `counter` that lives in ring file `ring`, or null (a single counter has
// none in the history files).
CStatCounter* BlockInRing(CStatCounter* counter, int32_t ring) {
  if (ring == kStatRingCurrent) return counter;
  if (counter->GetKind() != kStatKindComposite) return nullptr;
  // Histories are counted without the current file, so the minute ring (1) has history 0 and the
  // day ring (3) history 2.
  return static_cast<CStatCompositeCounter*>(counter)->GetHistory(ring - 1);
}

}  // namespace

// The clock itself: the thread's cached time lags by minutes on an idle program.
CStatisticsSet::CStatisticsSet(StatisticsFileWriter fileWriter)
    : clock(&ReadSystemClock), saver(std::move(fileWriter)) {}

// The log is borrowed and may be gone by now: the outcome of the last saves is not taken.
CStatisticsSet::~CStatisticsSet() { saver.WaitUntilIdle(); }

// A null source restores the system clock, so the other methods can call the clock without a
// check.
void CStatisticsSet::SetClock(Clock source) { clock = source != nullptr ? source : &ReadSystemClock; }

// Open builds a default path only while this one is empty, so a path set before Open is kept.
void CStatisticsSet::SetLegacyFilePath(const char* legacyFile) {
  CSingleLock guard(&lock, 1);
  legacyPath.AssignCString(legacyFile);
}

// Each format must hold exactly one %s, for the argument. Without a log the problem goes
// unreported.
void CStatisticsSet::LogProblem(const char* format, const char* argument) {
  if (log != nullptr) log->Printf(kLogKindError, kLogLevelGeneral, format, argument);
}

int32_t CStatisticsSet::Open(const char* folder, const char* setName) {
  CSingleLock guard(&lock, 1);
  // Only the first call has an effect; later ones answer 0 and ignore their folder and name.
  if (opened) return 0;
  opened = true;
  const char* folderText = folder != nullptr && *folder != 0 ? folder : "./";
  if (!IsPathReadable(folderText)) {
    CreateDirectoryPath(folderText, kPrivateFolderMode);
    SleepMs(50);
  }
  CXStr folderPath;
  folderPath.SetText(folderText);
  folderPath.EnsureTrailingBackslash();
  path.AssignCString(folderPath.GetTextOrEmpty());
  path.Append(setName != nullptr ? setName : "");
  if (legacyPath.GetLength() == 0) {
    legacyPath.AssignCString(path.GetTextOrEmpty());
    legacyPath.Append(kLegacySuffix);
  }

  // Read once, so that all four rings start from the same moment.
  const TimeValue now = clock();
  for (int32_t ring = 0; ring < kStatRingCount; ring++) {
    // For a set named mail the files are mail.dat, mailmin.dat, mailhour.dat and mailday.dat.
    CStr filePath(path);
    filePath.Append(kRingShapes[ring].suffix);
    rings[ring].Init(filePath.GetTextOrEmpty(), kRingShapes[ring].slots, kRingShapes[ring].period,
                     now);
  }
  // Must follow the Init calls, since it binds blocks to the rings.
  ReadIndex();
  return 0;
}

// Recreates the counters named in the index and binds their blocks, but reads no values; Load does
// that. indexDirty is set where the file differs from what the set now holds, so that the next
// save rewrites it.
void CStatisticsSet::ReadIndex() {
  CStr indexPath(path);
  indexPath.Append(kStatIndexSuffix);
  if (!IsRegularFile(indexPath.GetTextOrEmpty())) return;
  indexDirty = false;
  // Checked before reading, so an oversized file is never brought into memory.
  if (GetFileSize(indexPath.GetTextOrEmpty()) > kStatIndexMaxBytes) {
    LogProblem("Statistics index %s is too large to be one of ours; it is not read",
               indexPath.GetTextOrEmpty());
    indexDirty = true;
    return;
  }
  std::unique_ptr<CStr> text = ReadFileToStr(indexPath.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (!text) return;
  std::vector<StatIndexLine> lines;
  ParseStatIndexText(*text, &lines);

  // First every block that can stay where the index puts it, then the others behind all
  // stored content, so that a misplaced block never takes a place another counter's
  // data occupies.
  struct Misplaced {
    CStatCounter* block;
    int32_t ring;
  };
  std::vector<Misplaced> misplaced;
  int32_t restored = 0;
  for (const StatIndexLine& line : lines) {
    // Counts the counters created, so repeated names do not use up the limit.
    if (restored >= kStatMaxIndexedCounters) {
      LogProblem("Statistics index %s holds more counters than a set keeps; the rest are dropped",
                 indexPath.GetTextOrEmpty());
      indexDirty = true;
      break;
    }
    if (registry.Find(line.name) != nullptr) {
      indexDirty = true;  // a repeated name: the first line holds the counter
      continue;
    }
    CStatCounter* counter = CreateCounter(line.kind, line.name);
    if (counter == nullptr) break;
    restored++;
    for (int32_t ring = 0; ring < kStatRingCount; ring++) {
      CStatCounter* block = BlockInRing(counter, ring);
      if (block == nullptr) continue;
      const int64_t offset = line.offsets[ring];
      // The range is checked before the cast: 4294967312 would otherwise narrow to 16 and could
      // claim another block's place.
      const bool placed = offset >= 0 && offset <= INT32_MAX &&
                          rings[ring].AddCounterAt(block, static_cast<int32_t>(offset));
      if (!placed) misplaced.push_back({block, ring});
    }
  }
  // If two lines name offset 16 in the same file, the first keeps it and the second block is moved
  // here.
  for (const Misplaced& entry : misplaced) {
    indexDirty = true;
    if (!rings[entry.ring].AddCounterBeyondContent(entry.block)) {
      LogProblem("Statistics file %s has no room left for a counter block",
                 rings[entry.ring].GetPath());
    }
  }
  if (!misplaced.empty()) {
    LogProblem("Statistics index %s named unusable block offsets; those blocks start at zero",
               indexPath.GetTextOrEmpty());
  }
}

// Creates and registers a counter but gives it no place in the files; the caller binds its blocks.
// Answers null for an unknown kind or when memory runs out.
CStatCounter* CStatisticsSet::CreateCounter(int32_t kind, const char* name) {
  std::unique_ptr<CStatCounter> counter;
  if (kind == kStatKindSingle) {
    counter.reset(new (std::nothrow) CStatSingleCounter(name));
  } else if (kind == kStatKindComposite) {
    counter.reset(new (std::nothrow) CStatCompositeCounter(name));
  }
  if (!counter || counter->key == nullptr) return nullptr;
  // GetCounter and FindCounter convert names in the same way before they search, so the key must
  // be converted before it is registered.
  MakeStatIndexName(counter->key);
  registry.AddToBucket(counter.get());
  if (registry.Find(counter->key) != counter.get()) return nullptr;  // the bucket could not grow
  counter->SetLock(&lock);
  // The registry now holds this pointer, so the unique_ptr must not delete the counter on return.
  return counter.release();
}

// Asks every ring for room before adding to one of them. A composite counter that finds only the
// day file full thus gets no block at all, instead of three out of four.
bool CStatisticsSet::BindAtEnd(CStatCounter* counter) {
  for (int32_t ring = 0; ring < kStatRingCount; ring++) {
    CStatCounter* block = BlockInRing(counter, ring);
    if (block != nullptr && !rings[ring].CanAddCounter(block)) return false;
  }
  bool bound = true;
  for (int32_t ring = 0; ring < kStatRingCount; ring++) {
    CStatCounter* block = BlockInRing(counter, ring);
    if (block != nullptr && !rings[ring].AddCounter(block)) bound = false;
  }
  return bound;
}

// Finds the counter or creates it. A null output pointer or an empty name gives -2; everything
// else gives 0, even when no counter could be made, so callers must test the pointer. An existing
// counter is returned whatever its kind, even if another kind was asked for.
int32_t CStatisticsSet::GetCounter(int32_t kind, const char* name, CStatCounter** counter) {
  if (counter == nullptr) return -2;
  *counter = nullptr;
  if (name == nullptr || *name == 0) return -2;
  CSingleLock guard(&lock, 1);
  CStr lookupName(name);
  if (lookupName.GetData() == nullptr) return 0;
  MakeStatIndexName(lookupName.GetData());
  if (CStatCounter* found = registry.Find(lookupName.GetData())) {
    *counter = found;
    return 0;
  }
  if (kind != kStatKindSingle && kind != kStatKindComposite) return 0;
  CStatCounter* created = CreateCounter(kind, lookupName.GetData());
  if (created == nullptr) return 0;
  indexDirty = true;
  if (!BindAtEnd(created)) {
    LogProblem("Statistics counter %s is kept in memory only: the statistics files are full",
               created->GetName());
  }
  *counter = created;
  return 0;
}

// Unlike GetCounter, this never creates a counter; an unknown name gives null.
CStatCounter* CStatisticsSet::FindCounter(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  CSingleLock guard(&lock, 1);
  CStr lookupName(name);
  if (lookupName.GetData() == nullptr) return nullptr;
  MakeStatIndexName(lookupName.GetData());
  return registry.Find(lookupName.GetData());
}

void CStatisticsSet::Load() {
  CSingleLock guard(&lock, 1);
  const TimeValue now = clock();
  bool anyContent = false;
  for (int32_t ring = 0; ring < kStatRingCount; ring++) {
    if (rings[ring].Load()) {
      anyContent = true;
      // Rolls the ring over the time since the file was saved: a minute slot that began 1210 s ago
      // moves on by four slots.
      rings[ring].Advance(now);
    } else {
      // Nothing was loaded to continue from, so the current slot is the one that contains now.
      rings[ring].StartAt(now);
      if (rings[ring].WasRefused() && !importDone) {
        LogProblem("Statistics file %s does not belong to this ring; it starts afresh",
                   rings[ring].GetPath());
      }
    }
  }
  // Old statistics are imported only on the first Load, and only if none of the four files could
  // be loaded.
  if (!anyContent && !importDone) ImportLegacyStatistics(*this, now);
  importDone = true;
}

void CStatisticsSet::Tick(TimeValue time) {
  CSingleLock guard(&lock, 1);
  // Starts at the minute ring because the current file has no slots to roll.
  for (int32_t ring = kStatRingMinute; ring < kStatRingCount; ring++) rings[ring].Advance(time);
}

void CStatisticsSet::SaveMeta(bool force) {
  {
    CSingleLock guard(&lock, 1);
    // Comes before the images are taken, so that an index whose last write failed is dirty again
    // and joins this save.
    TakeSaveResults();
    StatisticsSaveImages images;
    TakeSaveImages(force, &images);
    bool any = false;
    for (const StatisticsFileImage& file : images) any = any || file.wanted;
    if (any) saver.Save(std::move(images));
  }
  // Called after the lock is released, because WaitForSaves takes it itself. An unforced save
  // returns without waiting for the disk.
  if (force) WaitForSaves();
}

void CStatisticsSet::WaitForSaves() {
  // Waits without the set's lock, so counters can still be used while the files are written.
  saver.WaitUntilIdle();
  CSingleLock guard(&lock, 1);
  TakeSaveResults();
}

void CStatisticsSet::TakeSaveImages(bool force, StatisticsSaveImages* images) {
  for (int32_t ring = 0; ring < kStatRingCount; ring++) {
    StatisticsFileImage& file = (*images)[ring];
    file.wanted = rings[ring].TakeImage(force, &file.bytes);
    if (file.wanted) file.path = rings[ring].GetPath();
  }
  if (!force && !indexDirty) return;
  // Cleared when the image is taken, not when it is written: a counter created during the write
  // sets it again and is not lost. A failed write sets it again in TakeSaveResults.
  indexDirty = false;
  CStr text;
  for (int32_t bucketIndex = 0; bucketIndex < registry.GetBucketCount(); bucketIndex++) {
    const CHashIndex<CStatCounter>::Bucket* bucket = registry.GetBucket(bucketIndex);
    // A bucket may be null and its slots may be empty; both are skipped.
    for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
      const CStatCounter* counter = bucket->items[slot].item;
      if (counter != nullptr) AppendStatIndexLine(text, *counter);
    }
  }
  if (text.GetLength() == 0) return;  // no counter to name: nothing is written
  StatisticsFileImage& index = (*images)[kStatSaveIndexFile];
  index.wanted = true;
  index.path = std::string(path.GetTextOrEmpty()) + kStatIndexSuffix;
  index.bytes.assign(text.GetData(), static_cast<size_t>(text.GetLength()));
}

void CStatisticsSet::TakeSaveResults() {
  const StatisticsSaveResults results = saver.TakeResults();
  for (int32_t ring = 0; ring < kStatRingCount; ring++) {
    // No write of this file has finished since the last take, so its state stays as it is.
    if (results[ring] == StatisticsWriteResult::kNone) continue;
    rings[ring].NoteWriteResult(results[ring] == StatisticsWriteResult::kWritten);
    if (rings[ring].TakeSaveFailure()) {
      LogProblem("Could not write statistics file %s; it is written again at the next save",
                 rings[ring].GetPath());
    }
  }
  const StatisticsWriteResult index = results[kStatSaveIndexFile];
  // A successful write ends the run of failures, so the next failure is logged again.
  if (index == StatisticsWriteResult::kWritten) indexFailureReported = false;
  if (index != StatisticsWriteResult::kFailed) return;
  // Set on every failure, while the message below appears only for the first of a run.
  indexDirty = true;
  if (!indexFailureReported) {
    indexFailureReported = true;
    CStr indexPath(path);
    indexPath.Append(kStatIndexSuffix);
    LogProblem("Could not write statistics index %s; it is written again at the next save",
               indexPath.GetTextOrEmpty());
  }
}
