// The folder-access tracking log of the mailboxes.
#include "shared/stores/mailboxes/mailbox_tracking_log.h"

#include <cstdio>
#include <string>

#include "shared/base/time/cached_clock.h"
#include "shared/platform/file_system.h"

namespace {
// Writes time-stamped folder lines through one open handle; each method takes the lock first, so a
// restart or close cannot fall between the open check and the write.
constexpr int32_t kReadWriteCreate = 2;  // "rb+", created 0600 when missing
}  // namespace

bool CMailboxTrackingLog::Open(const char* path) {
  std::lock_guard<std::mutex> guard(lock);
  // A second Open keeps the current file and position, whatever path it is given.
  if (file.IsOpen()) return true;
  file.SetPath(path);
  return file.Open(kReadWriteCreate) && file.Seek(0, SEEK_SET) == 0;
}

void CMailboxTrackingLog::Close() {
  std::lock_guard<std::mutex> guard(lock);
  file.Close();
}

bool CMailboxTrackingLog::IsOpen() {
  std::lock_guard<std::mutex> guard(lock);
  return file.IsOpen();
}

void CMailboxTrackingLog::RestartIfBeyond(int64_t limit) {
  std::lock_guard<std::mutex> guard(lock);
  // A position exactly at the limit does not restart; Write itself never checks the limit.
  if (file.IsOpen() && FsStreamTell(file.GetFile()) > limit) file.Seek(0, SEEK_SET);
}

void CMailboxTrackingLog::Write(const char* folderDirectory) {
  std::lock_guard<std::mutex> guard(lock);
  if (!file.IsOpen() || folderDirectory == nullptr) return;
  const std::string line = std::to_string(ReadSystemClock()) + ":" + folderDirectory + "\n";
  file.Write(static_cast<int32_t>(line.size()), line.data(), true);
}
