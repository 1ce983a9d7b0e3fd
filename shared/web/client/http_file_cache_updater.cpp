// CHTTPFileCacheUpdater: the thread that keeps kept files current (see
// http_file_cache_updater.h).
#include "shared/web/client/http_file_cache_updater.h"

#include <utility>

#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"

namespace {

constexpr int32_t kPassStartPauseMs = 1000;
constexpr int32_t kBetweenEntriesPauseMs = 10;

}  // namespace

CHTTPFileCacheUpdater::CHTTPFileCacheUpdater() : CThread(kFileCacheUpdaterThreadName) {
  startDelayMs = kFileCacheUpdaterStartDelayMs;
  SetInterval(kFileCacheUpdaterIntervalMs);
}

CHTTPFileCacheUpdater::~CHTTPFileCacheUpdater() { Stop(); }

CHTTPFileCacheEntry* CHTTPFileCacheUpdater::AddEntry(std::unique_ptr<CHTTPFileCacheEntry>* entry) {
  if (entry == nullptr || *entry == nullptr) return nullptr;
  CSingleLock guard(&objectLock, 1);
  entries.push_back(std::move(*entry));
  return entries.back().get();
}

void CHTTPFileCacheUpdater::SetProxy(int32_t type, const char* host, int32_t port, const char* user,
                                     const char* password) {
  CSingleLock guard(&objectLock, 1);
  proxy.Set(type, host, port, user, password);
}

bool CHTTPFileCacheUpdater::TakeUpdated() {
  CSingleLock guard(&objectLock, 1);
  bool any = false;
  // Every entry is asked, so that each one's flag is cleared.
  for (auto& entry : entries) {
    if (entry->TakeNewData() != 0) any = true;
  }
  return any;
}

int32_t CHTTPFileCacheUpdater::RunOnce() {
  // The pause comes before the lock is taken: the main loop asks under the same lock.
  SleepUnlessStopped(kPassStartPauseMs);
  const TimeValue now = ReadSystemClock();
  CSingleLock guard(&objectLock, 1);
  int32_t last = 0;
  // Entries are only ever appended, and are owned here until the destructor: an index
  // and the entry's address stay valid while the lock is released for a download.
  for (size_t index = 0; index < entries.size() && last != -1 && IsStopRequested() == 0; index++) {
    CHTTPFileCacheEntry* entry = entries[index].get();
    if (!entry->HasTempFile() || entry->GetLastCheck() + entry->GetInterval() >= now) continue;
    if (proxy.IsSet()) {
      entry->SetProxy(proxy.type, proxy.host.GetTextOrEmpty(), proxy.port, proxy.user.GetTextOrEmpty(),
                      proxy.password.GetTextOrEmpty());
    }
    guard.Unlock();
    last = entry->Update();
    if (IsStopRequested() == 0) SleepUnlessStopped(kBetweenEntriesPauseMs);
    guard.Lock();
  }
  return 1;
}

int32_t CHTTPFileCacheUpdater::GetEntryCount() {
  CSingleLock guard(&objectLock, 1);
  return static_cast<int32_t>(entries.size());
}

int64_t CHTTPFileCacheUpdater::GetMemoryUsage() {
  CSingleLock guard(&objectLock, 1);
  int64_t total = static_cast<int64_t>(sizeof(*this));
  for (auto& entry : entries) total += entry->GetMemoryUsage();
  return total;
}
