// CDNSLookupWorker: one worker of a CLookupService: a cache of lookup entries keyed by
// text (case-insensitive) and a "ThreadLookup" thread that runs the pending lookups one
// at a time through the service's Resolve.
//
// Interface:
//   CDNSLookupWorker(owner, buckets, threadName)   not started;
//   Start(), RequestStop()                          the thread (512 KB stack); the stop
//       request also ends the idle wait at once;
//   Lookup(kind, key, out) -> 0 found (value copied to out), -1 pending (queued now,
//       still waiting, or expired and queued again), -2 failed (stored failure, an entry
//       of another kind under the key, empty key);
//   RunOnce()                  the thread's pass (see below);
//   Queue(entry), Reset(entry), Complete(entry, timeToLive)   state changes; Reset and
//       Complete expect the lock to be held;
//   FindEntry(key)             the cached entry, without queuing; the caller holds the
//       lock (GetLock) for as long as it uses the entry;
//   GetMemoryUsage(), GetThread(), GetLock(), GetPendingCount(),
//   IsWaitingForWork(), GetWakeUpCount()   whether the thread waits idle now, and how
//       often queued work has ended such a wait (diagnostics and tests).
//
// The pass: with nothing pending, wait until Queue or Reset signals work (or a stop is
// requested; at most kLookupIdleWaitMs, a safety net only), then go on in the same pass
// from the head of the list, so that a lookup asked of an idle worker starts at once.
// An idle worker has nothing else to do: long-expired entries are only swept by scans,
// which need pending work. With work pending, walk from the scan position over done
// entries (deleting those expired more than 4 days ago); at the end of the list pause
// 100 ms and start at the head next time; at a pending entry, move the scan
// position past it, release the lock, Resolve, and store the result: a result of -1
// ("ask again") leaves the entry pending for up to 16 more tries, then it is stored as
// a failure; any other result is stored with the time to live Resolve chose. Older
// pending entries are therefore served first.
//
// Concurrency: the lock guards the cache, every entry's fields, the pending count and
// the scan position. A caller finds and reads (or resets) an entry under one hold of the
// lock, so the thread cannot delete it in between; the thread never holds the lock
// while Resolve runs. The thread marks itself idle under the lock before it waits, so a
// lookup queued meanwhile either is seen before the wait or signals the event that
// ends it.
#ifndef SHARED_NET_DNS_DNS_LOOKUP_WORKER_H
#define SHARED_NET_DNS_DNS_LOOKUP_WORKER_H

#include <cstdint>
#include <memory>

#include "shared/base/hash/hash_list.h"
#include "shared/base/threads/event.h"
#include "shared/base/threads/lock_holder.h"
#include "shared/base/threads/thread.h"
#include "shared/net/dns/lookup_entry.h"

class CLookupService;
class CSingleLock;
class CStr;

inline constexpr uint32_t kLookupThreadStackSize = 0x80000;
inline constexpr int32_t kLookupStartDelayMs = 2;
// The pause at the end of a scan that found nothing more to do while entries still wait
// (asked again after expiry behind the scan position, or answered "ask again").
inline constexpr int32_t kLookupEndOfScanPauseMs = 100;
// The longest idle wait: queued work and stop requests end it at once; the time-out only
// lets a stop that reached the thread some other way end it.
inline constexpr uint32_t kLookupIdleWaitMs = 5000;
inline constexpr int32_t kLookupMaxRetries = 16;
// Done entries are deleted once they expired this long ago (4 days).
inline constexpr TimeValue kLookupEntryRetentionSeconds = 345600;

class CDNSLookupWorker {
 public:
  CDNSLookupWorker(CLookupService* service, int32_t buckets, const char* threadName);
  ~CDNSLookupWorker();
  CDNSLookupWorker(const CDNSLookupWorker&) = delete;
  CDNSLookupWorker& operator=(const CDNSLookupWorker&) = delete;

  bool Start();
  void RequestStop();

  int Lookup(int kind, const char* key, CStr& out);
  int32_t RunOnce();

  void Queue(CLookupEntry* entry);
  void Reset(CLookupEntry* entry);
  void Complete(CLookupEntry* entry, int32_t timeToLive);
  CLookupEntry* FindEntry(const char* key) const { return cache.Find(key); }

  int64_t GetMemoryUsage();
  CThread& GetThread() { return *thread; }
  CSyncObject* GetLock() const { return lockHolder.GetLock(); }
  int32_t GetPendingCount();
  bool IsWaitingForWork();
  int64_t GetWakeUpCount();

 private:
  // Called with the lock held and nothing pending: waits without the lock until work is
  // queued or a stop is requested; answers with the lock held again, true when there is
  // work to scan for.
  bool WaitForWork(CSingleLock& guard);
  // Under the lock, after an entry became pending: ends the thread's idle wait.
  void SignalWork();
  // Walks over done entries from the scan position, deleting long-expired ones; answers
  // the pending entry reached, or null at the end of the list.
  CLookupEntry* FindNextPending();
  void StoreResult(CLookupEntry* entry, int result, const CStr& text, int32_t timeToLive);

  CLookupService* owner;  // borrowed; owns this worker
  CHashList<CLookupEntry> cache;
  CLockHolder lockHolder;
  std::unique_ptr<CThread> thread;
  CLookupEntry* scanPosition = nullptr;
  int32_t pendingCount = 0;
  CEvent workQueued;             // set by SignalWork and RequestStop
  bool waitingForWork = false;   // the thread is in (or entering) its idle wait
  int64_t wakeUpCount = 0;       // idle waits ended by queued work
};

#endif  // SHARED_NET_DNS_DNS_LOOKUP_WORKER_H
