// CStatisticsSaveThread: writes the files of a statistics set on a thread of its own, so
// that a periodic save never holds its caller (the main loop) while a busy disk syncs
// them: each file is written through a temporary file, synced and renamed, which takes
// seconds while other work writes gigabytes.
//
// A save is the images of the set's files (StatisticsSaveImages: the four ring files and
// the index), taken whole under the set's lock, so the files written always agree with
// each other as the set stood at that moment.
//
// Interface:
//   CStatisticsSaveThread(writer)  not started; the writer (WriteStatisticsFile unless a
//                                  test holds it) is called on the thread, one file at a
//                                  time.
//   Save(images)       hands the images over and returns; the first save starts the
//                      thread, and when no thread can be made the images are written at
//                      once on the caller. Saves run one at a time: a save handed over
//                      while another is written waits, and a later one is merged into
//                      the waiting one (each file keeps its newest image).
//   WaitUntilIdle()    waits until every image handed over is written or has failed.
//   TakeResults() -> the outcome of each file's last write since the previous take.
//   Stop() (and the destructor): ends the thread after the write it is in; images still
//                      waiting are dropped (the set waits for them before it goes).
//
// Concurrency: Save from one thread at a time (the set calls it under its lock);
// WaitUntilIdle and TakeResults from any thread. The thread reads nothing but the images
// handed to it, and never takes the set's lock.
#ifndef SHARED_APP_STATS_STATISTICS_SAVE_THREAD_H
#define SHARED_APP_STATS_STATISTICS_SAVE_THREAD_H

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "shared/base/threads/thread.h"

// The files of a save: the four ring files in ring order, then the index.
inline constexpr int32_t kStatSaveFileCount = 5;
inline constexpr int32_t kStatSaveIndexFile = 4;

struct StatisticsFileImage {
  bool wanted = false;  // whether this save writes the file
  std::string path;
  std::string bytes;
};
using StatisticsSaveImages = std::array<StatisticsFileImage, kStatSaveFileCount>;

enum class StatisticsWriteResult : int8_t { kNone, kWritten, kFailed };
using StatisticsSaveResults = std::array<StatisticsWriteResult, kStatSaveFileCount>;

// True when the whole file is in place.
using StatisticsFileWriter = std::function<bool(const std::string& path, const std::string& bytes)>;

// The file written whole through a temporary file, synced and renamed into place
// (WriteFileData), with no version line.
bool WriteStatisticsFile(const std::string& path, const std::string& bytes);

class CStatisticsSaveThread : public CThread {
 public:
  explicit CStatisticsSaveThread(StatisticsFileWriter fileWriter);
  ~CStatisticsSaveThread() override;

  void Save(StatisticsSaveImages images);
  void WaitUntilIdle();
  StatisticsSaveResults TakeResults();

  int32_t RunOnce() override;

 private:
  // Writes the wanted files of the images and notes each outcome.
  void Write(const StatisticsSaveImages& images);

  const StatisticsFileWriter writer;
  bool startAsked = false;  // Save's own, under the set's lock
  bool threadRunning = false;
  std::mutex mutex;              // guards what follows
  std::condition_variable idle;  // signalled when a save is written
  StatisticsSaveImages pending;
  bool hasPending = false;
  bool writing = false;
  StatisticsSaveResults results{};
};

#endif  // SHARED_APP_STATS_STATISTICS_SAVE_THREAD_H
