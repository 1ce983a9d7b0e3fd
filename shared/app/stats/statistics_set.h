// CStatisticsSet: the program's named counters with their totals and minute, hour and day
// histories, kept across restarts in four binary ring files and one text index in the
// statistics folder.
//
// Interface:
//   Open(folder, set name) -> 0     first call only: the folder, the ring files, the index;
//   GetCounter(kind, name, &counter) -> 0   finds or creates (kind 0 single, 4 composite);
//   Load()                          reads the ring files; imports the legacy statistics
//                                   file when none of them had content;
//   Tick(time)                      rolls the minute, hour and day rings on to time;
//   SaveMeta(force)                 saves the dirty rings (all of them when forced), then
//                                   the index when forced or when a counter was added:
//                                   their images are taken at once, under the lock, and
//                                   written on the set's save thread; an unforced save
//                                   returns without waiting for the disk, a forced one
//                                   (at a stop) returns once everything is written;
//   WaitForSaves()                  waits until the saves asked so far are written (or
//                                   failed) and takes their outcome (IsIndexDirty, the
//                                   failures logged);
//   owner's settings: SetLog (failures are logged there), SetClock (the time source:
//   ReadSystemClock unless replaced, for tests), SetLegacyFilePath;
//   readers: GetLock, FindCounter, GetRegistry, GetRingFile, GetPath, auto span and graph
//   counter (used by the statistics XML, the template tags and the scheduled reports).
//   GetXml(names, out): the set as XML for the admin verb (statistics_xml.h).
//
// Saving: every file is written through a temporary file that is synced and renamed,
// which takes seconds while other work keeps the disk busy; the main loop saves every
// second or so under load, so the writes run on a thread of their own
// (statistics_save_thread.h), one save at a time, a save asked meanwhile merged into the
// next. The images of one save are taken together under the lock, so the files written
// agree with each other.
//
// Files, for a set opened as ("./stats/", "email"): "email.dat" (totals), "emailmin.dat"
// (288 slots of 300 s), "emailhour.dat" (168 of 3600 s), "emailday.dat" (120 of 86400 s)
// and "emailmeta.dat" (the index, see stat_index_file.h). Every file is rewritten whole
// through a temporary file and a rename, never patched in place.
//
// Failures: a file that cannot be written is dirty again and is written at the next save
// after its failure was taken (by a save or WaitForSaves); each run of failures is logged
// once. Damaged files never make the set read past
// its images: a ring file of another shape starts afresh, an index line whose offsets
// cannot be used keeps its counter but places its block anew (starting at zero), and an
// index beyond kStatIndexMaxBytes or kStatMaxIndexedCounters lines is not read further.
//
// Concurrency: one re-entrant lock guards the registry, the ring files and every counter.
// Open, GetCounter, Load and Tick hold it for their whole run, SaveMeta while it takes the
// images; counters take it around each Add and Subtract, so components count from any
// thread. The save thread never takes it.
//
// Lifetime: the destructor waits for the saves asked before and joins the save thread
// before anything it owns goes.
//
// Ownership: the set owns its counters (through the registry) and its ring files; callers
// keep the counter pointers that GetCounter hands out for the life of the set.
#ifndef SHARED_APP_STATS_STATISTICS_SET_H
#define SHARED_APP_STATS_STATISTICS_SET_H

#include <cstdint>

#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/stat_ring_file.h"
#include "shared/app/stats/statistics_save_thread.h"
#include "shared/base/hash/hash_index.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"

class CLockedLogFile;
class CSZList;

// The four ring files, in their order.
inline constexpr int32_t kStatRingCurrent = 0;
inline constexpr int32_t kStatRingMinute = 1;
inline constexpr int32_t kStatRingHour = 2;
inline constexpr int32_t kStatRingDay = 3;
inline constexpr int32_t kStatRingCount = 4;
static_assert(kStatSaveIndexFile == kStatRingCount && kStatSaveFileCount == kStatRingCount + 1);

inline constexpr int32_t kStatRegistryBuckets = 1024;
// Index lines past this many counters are not read: no program registers nearly as many,
// and each restored counter costs memory and file space.
inline constexpr int32_t kStatMaxIndexedCounters = 16384;

class CStatisticsSet {
 public:
  using Clock = TimeValue (*)();

  // The writer is called on the save thread for each file (a test holds it there).
  explicit CStatisticsSet(StatisticsFileWriter fileWriter = WriteStatisticsFile);
  virtual ~CStatisticsSet();
  CStatisticsSet(const CStatisticsSet&) = delete;
  CStatisticsSet& operator=(const CStatisticsSet&) = delete;

  int32_t Open(const char* folder, const char* setName);
  // *counter receives the counter (owned by the set), or null for an unknown name of a
  // kind other than 0 and 4. -2 (nothing done) for a null or empty name or a null out.
  int32_t GetCounter(int32_t kind, const char* name, CStatCounter** counter);
  void Load();
  void Tick(TimeValue time);
  void SaveMeta(bool force);
  void WaitForSaves();

  // Borrowed; may be null (then nothing is logged).
  void SetLog(CLockedLogFile* logFile) { log = logFile; }
  // Null puts ReadSystemClock back.
  void SetClock(Clock source);
  // The legacy statistics file that Load imports when the ring files are empty; by
  // default "<folder><set name>.stats" once the set is opened.
  void SetLegacyFilePath(const char* path);
  const char* GetLegacyFilePath() const { return legacyPath.GetTextOrEmpty(); }

  CCriticalSection* GetLock() { return &lock; }
  // The counter with that name (any case), or null; takes the lock.
  CStatCounter* FindCounter(const char* name);
  // For walking the counters in registry order; hold the lock while walking.
  const CHashIndex<CStatCounter>& GetRegistry() const { return registry; }
  CStatRingFile& GetRingFile(int32_t index) { return rings[index]; }
  // The folder and set name to which the file suffixes are appended.
  const char* GetPath() const { return path.GetTextOrEmpty(); }
  bool IsOpened() const { return opened; }
  bool IsIndexDirty() const { return indexDirty; }
  TimeValue Now() const { return clock(); }

  // The set as XML (statistics_xml.h): the named counters in list order, all of them
  // for a null or empty list, appended to *out under the lock. Always -1; nothing for a
  // null out.
  int32_t GetXml(const CSZList* names, CStr* out);

  int32_t GetAutoSpan() const { return autoSpan; }
  void SetAutoSpan(int32_t seconds) { autoSpan = seconds; }
  // Numbers the graph images: the next number.
  int32_t NextGraphNumber() { return ++graphCounter; }

 private:
  void ReadIndex();
  // Creates a counter of kind 0 or 4 with the name, enters it in the registry and gives
  // it the lock; null when memory runs out.
  CStatCounter* CreateCounter(int32_t kind, const char* name);
  // Binds every block of the counter at the end of its ring file; false when a file has
  // no room left (then nothing is bound and the counter lives in memory only).
  bool BindAtEnd(CStatCounter* counter);
  // Fills the images of the files a save writes; clears the dirty marks they cover.
  void TakeSaveImages(bool force, StatisticsSaveImages* images);
  // The outcome of the writes that ended since the last take: failed files are dirty
  // again, and each run of failures is logged once.
  void TakeSaveResults();
  void LogProblem(const char* format, const char* argument);

  CCriticalSection lock;
  int32_t autoSpan = 0;
  int32_t graphCounter = 0;
  CStatRingFile rings[kStatRingCount];
  bool opened = false;
  bool indexDirty = false;
  bool indexFailureReported = false;
  bool importDone = false;
  CHashIndex<CStatCounter> registry{kStatRegistryBuckets};
  CStr path;
  CStr legacyPath;
  Clock clock;
  CLockedLogFile* log = nullptr;
  // Last, so that it is joined before any other member goes.
  CStatisticsSaveThread saver;
};

#endif  // SHARED_APP_STATS_STATISTICS_SET_H
