// CLookupService (see lookup_service.h).
#include "shared/net/dns/lookup_service.h"

#include "shared/base/hash/hash_key.h"
#include "shared/base/time/cached_clock.h"

CLookupService::CLookupService(int32_t count, int32_t minimum)
    : workerCount(count > 0 ? count : 1), minimumTimeToLive(minimum), clock(ReadSystemClock) {}

CLookupService::~CLookupService() { StopWorkers(); }

std::unique_ptr<CLookupEntry> CLookupService::CreateEntry(int kind) {
  return std::make_unique<CLookupEntry>(kind);
}

void CLookupService::StartWorkers() {
  // Pairs with the release store below: a caller that sees true also sees the filled worker list,
  // so later lookups take no lock here.
  if (started.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(startLock);
  // Another thread may have started the workers while this one waited for the lock; without this
  // second check the list would be filled twice.
  if (started.load(std::memory_order_relaxed)) return;
  workers.reserve(static_cast<size_t>(workerCount));
  for (int32_t index = 0; index < workerCount; index++) {
    workers.push_back(
        std::make_unique<CDNSLookupWorker>(this, kLookupCacheBuckets, kLookupThreadName));
  }
  for (auto& worker : workers) worker->Start();
  started.store(true, std::memory_order_release);
}

void CLookupService::StopWorkers() {
  std::lock_guard<std::mutex> guard(startLock);
  // All threads are asked first, so they wind down together while each is waited for.
  for (auto& worker : workers) worker->RequestStop();
  // Once set, started stays true, so a later GetWorker creates no threads but finds the list empty
  // and returns null, which Lookup reports as failed.
  workers.clear();
}

CDNSLookupWorker* CLookupService::GetWorker(const char* key) {
  if (key == nullptr || *key == 0) return nullptr;
  StartWorkers();
  if (workers.empty()) return nullptr;
  return workers[static_cast<size_t>(HashKeyText(key, false, workerCount))].get();
}

int CLookupService::Lookup(int kind, const char* key, CStr& out) {
  CDNSLookupWorker* worker = GetWorker(key);
  if (worker == nullptr) return kServiceLookupFailed;
  return worker->Lookup(kind, key, out);
}

int64_t CLookupService::GetMemoryUsage() {
  int64_t total = 44 + 4 * static_cast<int64_t>(workerCount);
  // Before the start only the fixed part counts, 124 for 20 workers; the list is not read, as
  // another thread may still be filling it.
  if (!started.load(std::memory_order_acquire)) return total;
  for (auto& worker : workers) total += worker->GetMemoryUsage();
  return total;
}

void CLookupService::SetClock(TimeValue (*source)()) {
  clock.store(source != nullptr ? source : ReadSystemClock);
}
