// The statistics files written on a thread of their own (see statistics_save_thread.h).
#include "shared/app/stats/statistics_save_thread.h"

#include <utility>

#include "shared/base/files/whole_files.h"

namespace {

// Passes file images from a caller to a background thread through one waiting place per file. Save
// puts wanted images into pending and wakes the thread; RunOnce takes them all out, writes them
// and notes the outcomes that TakeResults collects. The flags hasPending and writing together tell
// WaitUntilIdle whether work is left.
constexpr const char* kSaveThreadName = "Statistics save";
// An idle thread looks for a save this often even without a wake (a wake is kept, so
// none is missed; this only bounds how long a lost one could cost).
constexpr int32_t kIdleWaitMs = 1000;

}  // namespace

bool WriteStatisticsFile(const std::string& path, const std::string& bytes) {
  const auto length = static_cast<int32_t>(bytes.size());
  return WriteFileData(path.c_str(), length, bytes.data(), "wb", 1, 0) == length;
}

CStatisticsSaveThread::CStatisticsSaveThread(StatisticsFileWriter fileWriter)
    : CThread(kSaveThreadName), writer(std::move(fileWriter)) {}

// The thread must end here, while the mutex, writer and images that RunOnce uses still exist.
CStatisticsSaveThread::~CStatisticsSaveThread() { Stop(); }

void CStatisticsSaveThread::Save(StatisticsSaveImages images) {
  // The start is tried once only; if it fails, this save and all later ones are written on the
  // caller.
  if (!startAsked) {
    startAsked = true;
    threadRunning = Start(nullptr, 0) != 0;
  }
  if (!threadRunning) {
    Write(images);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (int32_t file = 0; file < kStatSaveFileCount; file++) {
      if (images[file].wanted) pending[file] = std::move(images[file]);
    }
    hasPending = true;
  }
  Wake();
}

void CStatisticsSaveThread::WaitUntilIdle() {
  std::unique_lock<std::mutex> guard(mutex);
  idle.wait(guard, [this] { return !hasPending && !writing; });
}

StatisticsSaveResults CStatisticsSaveThread::TakeResults() {
  std::lock_guard<std::mutex> guard(mutex);
  StatisticsSaveResults taken = results;
  results.fill(StatisticsWriteResult::kNone);
  return taken;
}

int32_t CStatisticsSaveThread::RunOnce() {
  StatisticsSaveImages images;
  bool taken = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (hasPending) {
      images = std::move(pending);
      pending = StatisticsSaveImages{};
      hasPending = false;
      // Set under the same lock that clears hasPending, or WaitUntilIdle could see both false with
      // the images still unwritten.
      writing = true;
      taken = true;
    }
  }
  if (!taken) {
    SleepUntilWoken(kIdleWaitMs);
    return 1;
  }
  Write(images);
  {
    std::lock_guard<std::mutex> guard(mutex);
    writing = false;
  }
  idle.notify_all();
  return 1;
}

void CStatisticsSaveThread::Write(const StatisticsSaveImages& images) {
  for (int32_t file = 0; file < kStatSaveFileCount; file++) {
    if (!images[file].wanted) continue;
    const bool written = writer(images[file].path, images[file].bytes);
    // Locked only after the write, so a slow disk does not hold up Save or TakeResults.
    std::lock_guard<std::mutex> guard(mutex);
    results[file] = written ? StatisticsWriteResult::kWritten : StatisticsWriteResult::kFailed;
  }
}
