// One lookup slot of the host-information object: a "CDNS" thread with its own cache of
// host entries, which resolves host names to IPv4 addresses through the system's
// resolver while callers poll.
//
// Interface (CDNSLookupThread):
//   CDNSLookupThread(buckets, name)  an empty cache of that many buckets (keys compared
//                        without regard to case); the thread is started by the owner
//                        (CThread::Start) with a 512 KB stack already set;
//   Lookup(host, &address) -> 0 found (the IPv4 address, network order), -3 queued or
//                        still pending (ask again later), -4 failed, -5 the name does not
//                        resolve to an IPv4 address;
//   RunOnce()            the thread's pass: resolves the next pending entry, drops done
//                        entries two days after they expired; with nothing pending it
//                        waits until a lookup queues a name (or a stop is requested),
//                        then goes on at once in the same pass;
//   RequestStop(), Stop()  as CThread's, and they also end the idle wait at once (a stop
//                        asked through the base class alone ends it within
//                        kDNSLookupIdleWaitMs);
//   GetMemoryUsage()     the estimate of the cache's bytes;
//   GetPendingCount()    the number of entries waiting for the thread;
//   IsWaitingForWork(), GetWakeUpCount()   whether the thread waits idle now, and how
//                        often a queued name has ended such a wait;
//   GetEntryState(host, &done, &error, &expiry)  a copy of an entry's state (false when
//                        the host has no entry), for diagnostics and tests;
//   SetAddressLookup, SetReferenceHostName, SetClock   stand-ins for tests, set before
//                        the thread starts.
//
// Entries: pending -> done with an address (kept 7200 s), done with a failure (3600 s
// for a name that does not exist or another failure, 60 s when the network or the name
// service is down or busy), expired -> pending again when asked, or deleted two days
// after expiry when not. Names that contain the fast-expiry domain (a large free-mail
// service, whose addresses change often) live a quarter as long.
//
// Concurrency: one lock (the CLockHolder's) guards the cache, every entry, the pending
// count and the scan position. Callers find, read and reset an entry under one hold of
// it; the thread holds it while it scans and stores results, never while the resolver
// works, so a caller waits at most for a scan of the cache, never for the network.
// Only the thread deletes entries, so the entry it resolves stays valid while it works
// without the lock. The thread marks itself idle under the lock before it waits, so a
// name queued meanwhile either is seen before the wait or signals the event that ends it.
// An idle thread has nothing else to do: stale entries are only swept by scans, which
// need a pending entry.
//
// Invariant: the pending count equals the number of entries that are not done.
//
// Security: host names come from peers; the cache grows by one entry per distinct name
// asked and shrinks as entries age out.
#ifndef SHARED_NET_HOST_DNS_LOOKUP_THREAD_H
#define SHARED_NET_HOST_DNS_LOOKUP_THREAD_H

#include <cstdint>
#include <random>

#include "shared/base/hash/hash_list.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/lists/linked_list.h"
#include "shared/base/threads/event.h"
#include "shared/base/threads/lock_holder.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/time_value.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/platform/net_socket.h"

class CSingleLock;

inline constexpr uint32_t kDNSLookupThreadStackSize = 0x80000;
inline constexpr const char* kDNSLookupThreadName = "CDNS";
// The longest idle wait: queued names and stop requests end it at once; the time-out
// only lets a stop asked through the base class end it.
inline constexpr uint32_t kDNSLookupIdleWaitMs = 5000;
// A name that always resolves while the name service works: a failure to find it says
// that the service, not the name asked, is the problem.
inline constexpr const char* kReferenceHostName = "a.root-servers.net";
// Names containing it are cached a quarter as long.
inline constexpr const char* kFastExpiryDomain = "hotmail.com";

// The failure code of a lookup that succeeded without any IPv4 address.
inline constexpr int32_t kHostNoAddress = -10001;

// Slot results, the same numbers as the host-information object's.
inline constexpr int32_t kSlotLookupFound = 0;
inline constexpr int32_t kSlotLookupPending = -3;
inline constexpr int32_t kSlotLookupFailed = -4;
inline constexpr int32_t kSlotLookupNoAddress = -5;

// One host name asked: its key is the name (lower case, as the case-insensitive cache
// stores it).
class CHostEntry : public CNamedItem, public CLinked<CHostEntry> {
 public:
  explicit CHostEntry(const char* name) : CNamedItem(name, nullptr) {}

  int32_t error = 0;      // 0 when an address was found, else the failure code
  int32_t done = 0;
  TimeValue expiry = 0;   // 0: none
  SocketAddress address;  // family AF_INET, port 0, the address; zero until found
};

// The ordered, case-insensitive cache of one slot, able to take out one given entry.
class CHostEntryCache : public CHashList<CHostEntry> {
 public:
  explicit CHostEntryCache(int32_t buckets) : CHashList<CHostEntry>(buckets) {}

  // Takes exactly this entry out of its bucket and the ordered list (the caller owns it).
  void RemoveEntry(CHostEntry* entry);
  int32_t CountBucketsInUse() const;
};

class CDNSLookupThread : public CThread, public CLockHolder {
 public:
  CDNSLookupThread(int32_t buckets, const char* name);
  ~CDNSLookupThread() override;

  int32_t Lookup(const char* host, uint32_t* networkAddress);
  int32_t RunOnce() override;
  // Hide CThread's (which are not virtual) so that a stop also ends the idle wait.
  void RequestStop();
  int32_t Stop();

  int64_t GetMemoryUsage();
  int32_t GetPendingCount();
  bool IsWaitingForWork();
  int64_t GetWakeUpCount();
  bool GetEntryState(const char* host, int32_t* done, int32_t* error, TimeValue* expiry);

  void SetAddressLookup(HostAddressLookup lookup) { addressLookup = lookup; }
  void SetReferenceHostName(const char* name) { referenceHostName = name; }
  void SetClock(TimeValue (*clock)()) { readClock = clock; }

 private:
  // Under the lock: the next entry that is not done, from the scan position on, deleting
  // entries that expired two days ago on the way; null when there is none up to the end
  // (the next scan then starts at the head again).
  CHostEntry* FindPendingEntry(TimeValue now);
  // Asks the resolver for the entry's name (without the lock) and stores the outcome.
  void Resolve(CHostEntry* entry);
  // Under the lock: the outcome of a failed lookup with this Winsock code.
  void CompleteFailure(CHostEntry* entry, int32_t code);
  // Under the lock: done, expiry = now + time to live (a quarter of it for the
  // fast-expiry domain), pending count down.
  void Complete(CHostEntry* entry, int32_t timeToLive, int32_t error);
  // Under the lock with nothing pending: waits without it until a name is queued or a
  // stop is requested; answers with the lock held again, true when there is work.
  bool WaitForWork(CSingleLock& hold);
  // Under the lock, after an entry became pending: ends the thread's idle wait.
  void SignalWork();

  CHostEntryCache cache;
  CHostEntry* scanPosition = nullptr;  // where the next scan starts; null: the head
  int32_t pendingCount = 0;
  CEvent workQueued;            // set by SignalWork and the stop requests
  bool waitingForWork = false;  // the thread is in (or entering) its idle wait
  int64_t wakeUpCount = 0;      // idle waits ended by a queued name
  HostAddressLookup addressLookup = LookupHostAddresses;
  const char* referenceHostName = kReferenceHostName;
  TimeValue (*readClock)();
  std::minstd_rand addressPicker;  // used by the thread only
};

#endif  // SHARED_NET_HOST_DNS_LOOKUP_THREAD_H
