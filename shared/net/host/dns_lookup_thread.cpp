// The "CDNS" lookup slot: cache, pass of the thread and the outcome of each lookup.
#include "shared/net/host/dns_lookup_thread.h"

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/winsock_errors.h"

namespace {

constexpr int32_t kFoundTimeToLive = 7200;
constexpr int32_t kFailureTimeToLive = 3600;
constexpr int32_t kOutageTimeToLive = 60;
constexpr int32_t kFastExpiryDivisor = 4;
// A done entry nobody asked for again goes this long after it expired.
constexpr TimeValue kStaleEntryAge = 172800;
// The pause at the end of a scan that found nothing more while names still wait (asked
// again after expiry in front of the scan position).
constexpr int32_t kEndOfScanPauseMs = 100;
constexpr int32_t kPauseAfterLookupMs = 1;
// The service getaddrinfo is asked for, as connections to web and mail hosts do.
constexpr const char* kLookupService = "80";

// Cache estimate: per slot, per bucket that holds a list, per entry beyond its name.
constexpr int64_t kSlotBytes = 32;
constexpr int64_t kBucketBytes = 28;
constexpr int64_t kEntryBytes = 54;

}  // namespace

void CHostEntryCache::RemoveEntry(CHostEntry* entry) {
  if (entry == nullptr) return;
  if (entry->key != nullptr) {
    const uint32_t hash = HashKeyValue(entry->key, caseSensitive != 0);
    Bucket* bucket = bucketLists[hash % static_cast<uint32_t>(bucketCount)].get();
    for (int32_t index = 0; bucket != nullptr && index < bucket->count; index++) {
      if (bucket->items[index].item == entry) {
        bucket->RemoveAt(index);
        break;
      }
    }
  }
  ordered.Remove(entry);
  count--;
}

int32_t CHostEntryCache::CountBucketsInUse() const {
  int32_t used = 0;
  for (int32_t index = 0; index < bucketCount; index++) {
    if (bucketLists[index]) used++;
  }
  return used;
}

CDNSLookupThread::CDNSLookupThread(int32_t buckets, const char* name)
    : CThread(name), cache(buckets), readClock(ReadSystemClock),
      addressPicker(std::random_device{}()) {
  SetStackSize(kDNSLookupThreadStackSize);
}

CDNSLookupThread::~CDNSLookupThread() { Stop(); }

void CDNSLookupThread::RequestStop() {
  CThread::RequestStop();
  workQueued.Set();
}

int32_t CDNSLookupThread::Stop() {
  RequestStop();
  return CThread::Stop();
}

int32_t CDNSLookupThread::Lookup(const char* host, uint32_t* networkAddress) {
  if (host == nullptr || *host == 0) return kSlotLookupNoAddress;
  CSingleLock hold(GetLock(), 1);
  CHostEntry* entry = cache.Find(host);
  if (entry == nullptr) {
    entry = new (std::nothrow) CHostEntry(host);
    if (entry == nullptr || entry->key == nullptr) {
      delete entry;
      return kSlotLookupFailed;
    }
    cache.AddItemAtTail(entry, 1, 1);
    pendingCount++;
    SignalWork();
    return kSlotLookupPending;
  }
  if (entry->done == 0) return kSlotLookupPending;
  if (entry->expiry != 0 && readClock() > entry->expiry) {
    entry->done = 0;
    entry->expiry = 0;
    pendingCount++;
    SignalWork();
    return kSlotLookupPending;
  }
  if (entry->error == kHostNoAddress) return kSlotLookupNoAddress;
  if (entry->error != 0) return kSlotLookupFailed;
  *networkAddress = entry->address.address;
  return kSlotLookupFound;
}

int32_t CDNSLookupThread::RunOnce() {
  CSingleLock hold(GetLock(), 1);
  if (pendingCount == 0 && !WaitForWork(hold)) return 1;
  CHostEntry* entry = FindPendingEntry(readClock());
  hold.Unlock();
  if (entry == nullptr) {
    SleepUnlessStopped(kEndOfScanPauseMs);
    return 1;
  }
  Resolve(entry);
  SleepUnlessStopped(kPauseAfterLookupMs);
  return 1;
}

bool CDNSLookupThread::WaitForWork(CSingleLock& hold) {
  // Every entry is done, so where the last scan stopped no longer matters: the next one
  // starts at the head and finds the queued name wherever it lies (a new entry at the
  // tail, or an expired one asked again in front of the old position).
  scanPosition = nullptr;
  waitingForWork = true;
  hold.Unlock();
  const bool signalled = workQueued.Wait(kDNSLookupIdleWaitMs) != 0;
  hold.Lock();
  waitingForWork = false;
  if (IsStopRequested() != 0 || pendingCount == 0) return false;
  if (signalled) wakeUpCount++;
  return true;
}

void CDNSLookupThread::SignalWork() {
  if (!waitingForWork) return;
  // Cleared here, so that a burst of lookups signals the waiting thread only once.
  waitingForWork = false;
  workQueued.Set();
}

CHostEntry* CDNSLookupThread::FindPendingEntry(TimeValue now) {
  CHostEntry* entry = scanPosition != nullptr ? scanPosition : cache.GetHead();
  while (entry != nullptr && entry->done != 0) {
    if (IsStopRequested() != 0) {
      scanPosition = entry;
      return nullptr;
    }
    CHostEntry* next = entry->next;
    if (entry->expiry != 0 && now - entry->expiry > kStaleEntryAge) {
      cache.RemoveEntry(entry);
      delete entry;
    }
    entry = next;
  }
  // From the end, the next scan starts at the head again: an entry asked again after it
  // expired may lie before the position this scan began at.
  scanPosition = entry != nullptr ? entry->next : nullptr;
  return entry;
}

void CDNSLookupThread::Resolve(CHostEntry* entry) {
  // The key never changes once the entry is in the cache, and only this thread deletes
  // entries, so both may be read without the lock.
  const std::string name(entry->key);
  std::vector<uint32_t> addresses;
  const int32_t code = addressLookup(name.c_str(), kLookupService,
                                     HostLookupHints::kIPv4Stream, &addresses);
  if (code == 0 && !addresses.empty()) {
    std::uniform_int_distribution<size_t> pick(0, addresses.size() - 1);
    const uint32_t chosen = addresses[pick(addressPicker)];
    CSingleLock hold(GetLock(), 1);
    entry->address = MakeSocketAddress(chosen, 0);
    Complete(entry, kFoundTimeToLive, 0);
    return;
  }
  CompleteFailure(entry, code != 0 ? code : kHostNoAddress);
}

void CDNSLookupThread::CompleteFailure(CHostEntry* entry, int32_t code) {
  if (code == WSAHOST_NOT_FOUND) {
    // Told apart: the name does not exist, or the name service cannot be reached.
    std::vector<uint32_t> ignored;
    const int32_t reference = addressLookup(referenceHostName, kLookupService,
                                            HostLookupHints::kAnyFamily, &ignored);
    CSingleLock hold(GetLock(), 1);
    if (reference == WSAHOST_NOT_FOUND) {
      Complete(entry, kOutageTimeToLive, kSlotLookupFailed);
    } else {
      Complete(entry, kFailureTimeToLive, WSAHOST_NOT_FOUND);
    }
    return;
  }
  CSingleLock hold(GetLock(), 1);
  if (code == WSAENETDOWN || code == WSANOTINITIALISED || code == WSATRY_AGAIN) {
    Complete(entry, kOutageTimeToLive, kSlotLookupFailed);
  } else {
    Complete(entry, kFailureTimeToLive, code);
  }
}

void CDNSLookupThread::Complete(CHostEntry* entry, int32_t timeToLive, int32_t error) {
  if (StrFindNoCase(entry->key, kFastExpiryDomain) != nullptr) {
    timeToLive /= kFastExpiryDivisor;
  }
  entry->error = error;
  entry->done = 1;
  entry->expiry = readClock() + timeToLive;
  pendingCount--;
}

int64_t CDNSLookupThread::GetMemoryUsage() {
  CSingleLock hold(GetLock(), 1);
  int64_t bytes = kSlotBytes + kBucketBytes * cache.CountBucketsInUse();
  for (const CHostEntry* entry = cache.GetHead(); entry != nullptr; entry = entry->next) {
    bytes += static_cast<int64_t>(strlen(entry->key)) + kEntryBytes;
  }
  return bytes;
}

int32_t CDNSLookupThread::GetPendingCount() {
  CSingleLock hold(GetLock(), 1);
  return pendingCount;
}

bool CDNSLookupThread::IsWaitingForWork() {
  CSingleLock hold(GetLock(), 1);
  return waitingForWork;
}

int64_t CDNSLookupThread::GetWakeUpCount() {
  CSingleLock hold(GetLock(), 1);
  return wakeUpCount;
}

bool CDNSLookupThread::GetEntryState(const char* host, int32_t* done, int32_t* error,
                                     TimeValue* expiry) {
  CSingleLock hold(GetLock(), 1);
  const CHostEntry* entry = cache.Find(host);
  if (entry == nullptr) return false;
  *done = entry->done;
  *error = entry->error;
  *expiry = entry->expiry;
  return true;
}
