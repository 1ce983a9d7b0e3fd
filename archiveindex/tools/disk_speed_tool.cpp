// MeasureDiskSpeeds (see disk_speed_tool.h).
#include "archiveindex/tools/disk_speed_tool.h"

#include <chrono>
#include <string>
#include <vector>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/platform/file_system.h"
#include "shared/platform/temp_file.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr int32_t kBufferBytes = 2 * 1024 * 1024;
constexpr int32_t kFirstBlock = 16384;
constexpr int32_t kBlockLimit = 2097151;

}  // namespace

int32_t MeasureDiskSpeeds(const char* folder, double seconds, CLogFile* log) {
  std::string scratchFolder = folder != nullptr && *folder != 0 ? folder : ".";
  if (scratchFolder.back() != '/') scratchFolder += '/';
  CreateDirectoryPath(scratchFolder.c_str());
  char claimed[kFsPathMax + 1] = "";
  const int descriptor = FsCreateTempFileIn(scratchFolder.c_str(), "speed", ".dat", 0600, claimed, nullptr);
  if (descriptor < 0) return 0;
  FsCloseDescriptor(descriptor);
  const std::string path = claimed;
  std::vector<char> buffer(kBufferBytes, 'x');
  int32_t measured = 0;
  for (int32_t block = kFirstBlock; block < kBlockLimit; block *= 2) {
    const auto started = std::chrono::steady_clock::now();
    double elapsed = 0;
    int64_t passes = 0;
    do {
      FsScopedStream out(FsOpenStream(path.c_str(), "wb"));
      if (!out || std::fwrite(buffer.data(), 1, static_cast<size_t>(block), out.get()) != static_cast<size_t>(block)) break;
      out.reset();
      FsScopedStream in(FsOpenStream(path.c_str(), "rb"));
      if (!in || std::fread(buffer.data(), 1, static_cast<size_t>(block), in.get()) != static_cast<size_t>(block)) break;
      passes++;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    } while (elapsed < seconds);
    const double perSecond = elapsed > 0 ? block * (passes / 1024.0) / (elapsed * 1024) : 0;
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "%ld block: %ld MBytes/sec", static_cast<long>(block),
                  static_cast<long>(perSecond));
    }
    measured++;
  }
  DeleteFileSafely(path.c_str(), 0, false);
  if (log != nullptr) log->Flush(true);
  return measured;
}
