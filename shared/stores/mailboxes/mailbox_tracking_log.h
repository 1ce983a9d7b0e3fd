// CMailboxTrackingLog: the optional folder-access log "logs/mailbox.track": one line
// "<seconds since 1970>:<folder directory>\n" per folder access, for finding out which
// folders were in use before a crash.
//
// Interface: Open(path) (created 0600 when missing, never truncated, writing from the
// start), Close, IsOpen, RestartIfBeyond(bytes) (writing starts again at the
// beginning once the position passes the limit), Write(folder directory).
//
// The file keeps its length: a restart overwrites from the beginning, so old lines may
// follow the newest ones. Write failures are ignored; the log never stops a folder
// access.
//
// Concurrency: its own lock; mailboxes on the main loop and the maintenance thread write
// through one handle.
#ifndef SHARED_STORES_MAILBOXES_MAILBOX_TRACKING_LOG_H
#define SHARED_STORES_MAILBOXES_MAILBOX_TRACKING_LOG_H

#include <cstdint>
#include <mutex>

#include "shared/base/files/disk_file.h"

inline constexpr char kMailboxTrackingLogPath[] = "logs/mailbox.track";
inline constexpr int64_t kMailboxTrackingLogLimit = 4194304;

class CMailboxTrackingLog {
 public:
  bool Open(const char* path);
  void Close();
  bool IsOpen();
  void RestartIfBeyond(int64_t limit);
  void Write(const char* folderDirectory);

 private:
  std::mutex lock;
  CDiskFile file;
};

#endif  // SHARED_STORES_MAILBOXES_MAILBOX_TRACKING_LOG_H
