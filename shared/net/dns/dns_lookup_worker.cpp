// CDNSLookupWorker (see dns_lookup_worker.h).
#include "shared/net/dns/dns_lookup_worker.h"

#include <algorithm>
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/threads/single_lock.h"
#include "shared/net/dns/lookup_service.h"

namespace {

// The worker's thread: its pass is the worker's RunOnce.
class CLookupWorkerThread : public CThread {
 public:
  CLookupWorkerThread(const char* name, CDNSLookupWorker* owner) : CThread(name), worker(owner) {
    SetStackSize(kLookupThreadStackSize);
  }
  ~CLookupWorkerThread() override { Stop(); }
  int32_t RunOnce() override { return worker->RunOnce(); }

 private:
  CDNSLookupWorker* worker;
};

}  // namespace

CDNSLookupWorker::CDNSLookupWorker(CLookupService* service, int32_t buckets,
                                   const char* threadName)
    : owner(service),
      cache(buckets),
      thread(std::make_unique<CLookupWorkerThread>(threadName, this)) {}

CDNSLookupWorker::~CDNSLookupWorker() {
  // The thread must be gone before the cache it walks.
  RequestStop();
  thread->Stop();
  thread.reset();
}

bool CDNSLookupWorker::Start() { return thread->Start(nullptr, kLookupStartDelayMs) != 0; }

void CDNSLookupWorker::RequestStop() {
  thread->RequestStop();
  workQueued.Set();
}

int CDNSLookupWorker::Lookup(int kind, const char* key, CStr& out) {
  if (key == nullptr || *key == 0) return kServiceLookupFailed;
  CSingleLock guard(GetLock(), 1);
  CLookupEntry* entry = cache.Find(key);
  if (entry == nullptr) {
    // Found and created under one hold, so two callers never queue the same key twice.
    std::unique_ptr<CLookupEntry> created = owner->CreateEntry(kind);
    if (!created || !created->SetKey(key)) return kServiceLookupFailed;
    Queue(created.release());
    return kServiceLookupPending;
  }
  if (entry->done == 0) return kServiceLookupPending;
  // An answer nobody has read yet is served once even when its time to live has run
  // out: an answer with TTL 0 (dnsmasq's default for local names) would otherwise expire
  // before the polling caller comes back for it, and be asked for again forever.
  if (owner->Now() > entry->expiry && entry->served != 0) {
    Reset(entry);
    return kServiceLookupPending;
  }
  entry->served = 1;
  if (entry->result != 0 || entry->kind != kind) return kServiceLookupFailed;
  out.AssignCString(entry->value != nullptr ? entry->value : "");
  return kServiceLookupFound;
}

void CDNSLookupWorker::Queue(CLookupEntry* entry) {
  CSingleLock guard(GetLock(), 1);
  pendingCount++;
  cache.AddItemAtTail(entry, 1, 1);
  SignalWork();
}

void CDNSLookupWorker::Reset(CLookupEntry* entry) {
  pendingCount++;
  entry->retries = 0;
  entry->done = 0;
  entry->served = 0;
  entry->expiry = 0;
  entry->FreeValue();
  SignalWork();
}

void CDNSLookupWorker::SignalWork() {
  if (!waitingForWork) return;
  // Cleared here, so that a burst of lookups signals the waiting thread only once.
  waitingForWork = false;
  workQueued.Set();
}

void CDNSLookupWorker::Complete(CLookupEntry* entry, int32_t timeToLive) {
  entry->retries = 0;
  entry->done = 1;
  entry->served = 0;
  entry->expiry = owner->Now() + std::max(timeToLive, owner->GetMinimumTimeToLive());
  pendingCount--;
}

int32_t CDNSLookupWorker::GetPendingCount() {
  CSingleLock guard(GetLock(), 1);
  return pendingCount;
}

bool CDNSLookupWorker::IsWaitingForWork() {
  CSingleLock guard(GetLock(), 1);
  return waitingForWork;
}

int64_t CDNSLookupWorker::GetWakeUpCount() {
  CSingleLock guard(GetLock(), 1);
  return wakeUpCount;
}

bool CDNSLookupWorker::WaitForWork(CSingleLock& guard) {
  // Every entry is done, so where the last scan stopped no longer matters: the next
  // scan starts at the head and finds the new work wherever it lies (a new entry at the
  // tail, or an expired one asked again in front of the old position).
  scanPosition = nullptr;
  waitingForWork = true;
  guard.Unlock();
  const bool signalled = workQueued.Wait(kLookupIdleWaitMs) != 0;
  guard.Lock();
  waitingForWork = false;
  if (thread->IsStopRequested() != 0 || pendingCount == 0) return false;
  if (signalled) wakeUpCount++;
  return true;
}

CLookupEntry* CDNSLookupWorker::FindNextPending() {
  if (scanPosition == nullptr) scanPosition = cache.GetHead();
  const TimeValue now = owner->Now();
  while (scanPosition != nullptr && scanPosition->done != 0 && thread->IsStopRequested() == 0) {
    CLookupEntry* entry = scanPosition;
    scanPosition = entry->next;
    if (entry->expiry != 0 && now - entry->expiry > kLookupEntryRetentionSeconds) {
      // Keys are unique in a worker's cache, so the key removes exactly this entry.
      delete cache.Remove(entry->key);
    }
  }
  if (scanPosition == nullptr || scanPosition->done != 0) return nullptr;
  CLookupEntry* pending = scanPosition;
  scanPosition = pending->next;
  return pending;
}

void CDNSLookupWorker::StoreResult(CLookupEntry* entry, int result, const CStr& text,
                                   int32_t timeToLive) {
  if (result == kServiceLookupPending && entry->retries < kLookupMaxRetries) {
    entry->retries++;
    return;
  }
  entry->SetValue(text.GetTextOrEmpty());
  entry->result = result;
  Complete(entry, timeToLive);
}

int32_t CDNSLookupWorker::RunOnce() {
  CSingleLock guard(GetLock(), 1);
  if (pendingCount == 0 && !WaitForWork(guard)) return 1;
  CLookupEntry* entry = FindNextPending();
  if (entry == nullptr) {
    guard.Unlock();
    thread->SleepUnlessStopped(kLookupEndOfScanPauseMs);
    return 1;
  }
  CStr key(entry->key);
  const int kind = entry->kind;
  guard.Unlock();

  CStr text;
  int32_t timeToLive = kLookupPresetTimeToLive;
  const int result = owner->Resolve(this, kind, key.GetTextOrEmpty(), text, &timeToLive);

  guard.Lock();
  StoreResult(entry, result, text, timeToLive);
  guard.Unlock();
  thread->SleepUnlessStopped(1);
  return 1;
}

int64_t CDNSLookupWorker::GetMemoryUsage() {
  CSingleLock guard(GetLock(), 1);
  int64_t total = 32;
  for (int32_t index = 0; index < cache.GetBucketCount(); index++) {
    if (cache.GetBucket(index) != nullptr) total += 28;
  }
  for (CLookupEntry* entry = cache.GetHead(); entry != nullptr; entry = entry->next) {
    total += 46 + static_cast<int64_t>(entry->key != nullptr ? strlen(entry->key) : 0) +
             static_cast<int64_t>(entry->value != nullptr ? strlen(entry->value) : 0);
  }
  return total;
}
