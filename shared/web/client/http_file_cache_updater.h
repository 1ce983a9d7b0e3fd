// CHTTPFileCacheUpdater: the worker thread "CHTTPFileCacheUpdater" that keeps the data
// files of its entries current. It starts 240 s after the program and then, every 60 s,
// updates each entry whose interval has passed since its last check; an entry whose
// download fails ends the pass (the others wait for the next one).
//
// Interface: CHTTPFileCacheUpdater(); AddEntry(&entry) takes the entry (the caller's
//   pointer is cleared) and returns it, borrowed; SetProxy(type, host, port, user,
//   password) for every entry; TakeUpdated() -> true when any entry replaced its file
//   since the last call; RunOnce() (one pass; the thread's step); GetEntryCount(),
//   GetMemoryUsage(). The destructor stops the thread and deletes the entries.
//
// Concurrency: the entry list and the proxy settings are guarded by the thread object's
// lock; downloads run without it, so TakeUpdated on the main loop never waits for one.
#ifndef SHARED_WEB_CLIENT_HTTP_FILE_CACHE_UPDATER_H
#define SHARED_WEB_CLIENT_HTTP_FILE_CACHE_UPDATER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/threads/thread.h"
#include "shared/web/client/http_file_cache_entry.h"

inline constexpr char kFileCacheUpdaterThreadName[] = "CHTTPFileCacheUpdater";
inline constexpr int32_t kFileCacheUpdaterStartDelayMs = 240000;
inline constexpr int32_t kFileCacheUpdaterIntervalMs = 60000;

class CHTTPFileCacheUpdater : public CThread {
 public:
  CHTTPFileCacheUpdater();
  ~CHTTPFileCacheUpdater() override;

  CHTTPFileCacheEntry* AddEntry(std::unique_ptr<CHTTPFileCacheEntry>* entry);
  void SetProxy(int32_t type, const char* host, int32_t port, const char* user, const char* password);
  bool TakeUpdated();
  int32_t RunOnce() override;
  int32_t GetEntryCount();
  int64_t GetMemoryUsage();

 private:
  std::vector<std::unique_ptr<CHTTPFileCacheEntry>> entries;  // under objectLock
  CFileCacheProxySettings proxy;  // under objectLock
};

#endif  // SHARED_WEB_CLIENT_HTTP_FILE_CACHE_UPDATER_H
