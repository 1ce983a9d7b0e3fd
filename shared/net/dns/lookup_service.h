// CLookupService: a fixed pool of "ThreadLookup" workers, each with its own cache of
// lookup entries, that runs slow lookups off the callers' threads. A caller asks for a
// key and at once gets the cached result or "pending"; the worker that owns the key runs
// the lookup through the virtual Resolve and stores the result until it expires.
//
// Interface:
//   CLookupService(workerCount, minimumTimeToLive)   not started, no workers;
//   Resolve(worker, kind, key, out, &timeToLive) -> result   pure virtual, runs on the
//       worker's thread with the time to live preset to 60 s; -1 means "ask again later",
//       anything else is final and stored with the time to live;
//   CreateEntry(kind)            a new entry for a key (derived services may extend it);
//   StartWorkers()               creates and starts the workers once (also done by the
//                                first Lookup);
//   Lookup(kind, key, out) -> 0 found, -1 pending, -2 failed (the worker's answer; the
//                                worker is HashKeyText of the key, case-insensitive,
//                                modulo the worker count);
//   GetWorker(key), GetWorkerCount(), GetMemoryUsage(), Now(), SetClock(source) (tests),
//   StopWorkers()                asks every thread to stop, then deletes the workers
//                                (each waits for its thread). Called by the destructor;
//                                a derived class whose Resolve uses its own members must
//                                call it in its own destructor first.
//
// Concurrency: Lookup may be called from any thread; the worker list is fixed once the
// workers are started and stays until StopWorkers, which runs only when nobody uses the
// service any more.
#ifndef SHARED_NET_DNS_LOOKUP_SERVICE_H
#define SHARED_NET_DNS_LOOKUP_SERVICE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "shared/base/time/time_value.h"
#include "shared/net/dns/dns_lookup_worker.h"
#include "shared/net/dns/lookup_entry.h"

class CStr;

inline constexpr int kServiceLookupFound = 0;
inline constexpr int kServiceLookupPending = -1;
inline constexpr int kServiceLookupFailed = -2;
inline constexpr int32_t kLookupPresetTimeToLive = 60;
inline constexpr int32_t kLookupCacheBuckets = 1024;
inline constexpr char kLookupThreadName[] = "ThreadLookup";

class CLookupService {
 public:
  CLookupService(int32_t workerCount, int32_t minimumTimeToLive);
  virtual ~CLookupService();
  CLookupService(const CLookupService&) = delete;
  CLookupService& operator=(const CLookupService&) = delete;

  virtual int Resolve(CDNSLookupWorker* worker, int kind, const char* key, CStr& out,
                      int32_t* timeToLive) = 0;
  virtual std::unique_ptr<CLookupEntry> CreateEntry(int kind);

  void StartWorkers();
  void StopWorkers();
  int Lookup(int kind, const char* key, CStr& out);

  // The worker that owns the key (starting the workers when needed); null for an empty
  // key or when there are no workers.
  CDNSLookupWorker* GetWorker(const char* key);
  int32_t GetWorkerCount() const { return workerCount; }
  int32_t GetMinimumTimeToLive() const { return minimumTimeToLive; }
  int64_t GetMemoryUsage();

  TimeValue Now() const { return clock.load()(); }
  // Replaces the clock that expiry times are read from (null: the system clock).
  void SetClock(TimeValue (*source)());

 private:
  const int32_t workerCount;
  const int32_t minimumTimeToLive;
  std::atomic<bool> started{false};
  std::mutex startLock;
  std::vector<std::unique_ptr<CDNSLookupWorker>> workers;
  std::atomic<TimeValue (*)()> clock;
};

#endif  // SHARED_NET_DNS_LOOKUP_SERVICE_H
