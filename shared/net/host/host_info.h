// CHostInfo: the process-wide object that answers questions about host names: a name's
// IPv4 address (at once through the system's resolver, or through lookup slots that
// callers poll), this host's public address and host name, and a host's registrable
// domain.
//
// Interface:
//   CHostInfo(slotCount)       no slots yet; the second-level suffix table filled;
//   StartLookupThreads()       creates the slots ("CDNS" threads, 512 KB stacks, 1024
//                              buckets each) and starts them; 1 the first time, 0 after;
//   GetHostByName(host, port, &address, synchronous) -> 0 found (address: AF_INET, the
//                              port in network order and the IPv4 address), -3 pending
//                              (ask again later), -4 failed (also: no slots started), -5
//                              an empty name or one without an IPv4 address. A dotted
//                              address answers at once. Synchronous: the resolver on the
//                              caller's thread (0 or -5). Otherwise the slot chosen by the
//                              name's case-insensitive hash answers from its cache and
//                              never blocks;
//   GetExternalIdentity(&text) -> 0 or -4: the public address when known, else the public
//                              host name; both unknown: the outside service is asked
//                              first (QueryExternalIdentity) and its result returned;
//   GetExternalIP(&text), GetExternalHostName(&text)   the same rule, one text each;
//   QueryExternalIdentity() -> 0 or -4: asks the outside service, at most once in 300 s;
//   GetDomainFromHost(length, host, outputSize, output) -> 0, -1 (no domain in the host)
//                              or -15 (no output or too small): the registrable domain;
//   OpenLog(path) -> 1/0       host-name requests and domain cuts are written to path (an
//                              existing file there is moved aside to a numbered name);
//   GetMemoryUsage()           the estimate of the object's bytes;
//   SetExternalIdentitySource(source)   the road to the outside service (none: the
//                              identity stays unknown and nothing is asked);
//   SetAddressLookup(lookup), SetClock(clock)   stand-ins for tests, before the threads
//                              start.
// Process-wide object: GetProcessHostInfo() (null before NetworkStartup and after
// NetworkShutdown) and SetProcessHostInfo(object), which deletes the one it replaces.
//
// Concurrency: GetHostByName and GetDomainFromHost are called from the main loop, the
// DNS resolver's workers and other threads: each slot has its own lock, the suffix table
// is only read after construction, the log has a lock of its own, and the public
// identity (texts, the time of the last query, the transport flag) is guarded by the
// identity lock, which is never held while the outside service is asked.
//
// Security: host names come from peers and are only looked up and cut, never
// interpreted; the outside service's reply must be a dotted IPv4 address and a host name
// of letters, digits, '-' and '.', or it is ignored, because the identity ends up in the
// SMTP greeting and certificate names.
#ifndef SHARED_NET_HOST_HOST_INFO_H
#define SHARED_NET_HOST_HOST_INFO_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "shared/base/files/disk_file.h"
#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/net/host/dns_lookup_thread.h"
#include "shared/net/host/external_identity_source.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/platform/net_socket.h"

inline constexpr int32_t kHostLookupFound = 0;
inline constexpr int32_t kHostLookupPending = -3;
inline constexpr int32_t kHostLookupFailed = -4;
inline constexpr int32_t kHostLookupNotFound = -5;

inline constexpr int32_t kProcessLookupSlots = 4;
inline constexpr int32_t kLookupSlotBuckets = 1024;
inline constexpr int32_t kSuffixTableBuckets = 1024;
// The outside service is asked at most once in this many seconds.
inline constexpr TimeValue kExternalQueryInterval = 300;
inline constexpr int32_t kExternalConnectSeconds = 5;
inline constexpr int32_t kExternalReceiveSeconds = 15;

class CHostInfo {
 public:
  explicit CHostInfo(int32_t slotCount);
  virtual ~CHostInfo();
  CHostInfo(const CHostInfo&) = delete;
  CHostInfo& operator=(const CHostInfo&) = delete;

  int32_t StartLookupThreads();
  int32_t GetHostByName(const char* host, int32_t port, SocketAddress* address,
                        int32_t synchronous);

  int32_t GetExternalIdentity(CStr& text);
  int32_t GetExternalIP(CStr& text);
  int32_t GetExternalHostName(CStr& text);
  int32_t QueryExternalIdentity();

  int32_t GetDomainFromHost(int32_t length, const char* host, int32_t outputSize,
                            char* output);
  int32_t OpenLog(const char* path);
  int64_t GetMemoryUsage();

  void SetExternalIdentitySource(std::unique_ptr<CExternalIdentitySource> source);
  void SetAddressLookup(HostAddressLookup lookup) { addressLookup = lookup; }
  void SetClock(TimeValue (*clock)()) { readClock = clock; }

  int32_t GetSlotCount() const { return slotCount; }
  // The slot of index, or null before the threads started.
  CDNSLookupThread* GetSlot(int32_t index);

 private:
  enum class IdentityPart { kPreferred, kAddress, kHostName };
  int32_t GetIdentityPart(IdentityPart part, CStr& text);
  // The reply's address and host name when it is "address blank host name".
  static bool ParseIdentityReply(const CStr& body, CStr* address, CStr* hostName);
  void WriteLog(const char* label, const char* bytes, int32_t length);

  const int32_t slotCount;
  CHashIndex<CNamedItem> suffixes;     // filled by the constructor, only read afterwards
  CExtendibleList<CDNSLookupThread> slots;  // owned; complete once slotsReady is set
  std::atomic<bool> slotsReady{false};
  std::mutex startLock;                // StartLookupThreads runs once
  HostAddressLookup addressLookup = LookupHostAddresses;
  TimeValue (*readClock)();

  std::mutex identityLock;             // the five members below
  CStr externalAddress;
  CStr externalHostName;
  int32_t useWinInet = 1;
  TimeValue lastExternalQuery = 0;
  std::unique_ptr<CExternalIdentitySource> identitySource;

  std::mutex logLock;
  std::unique_ptr<CDiskFile> log;
};

CHostInfo* GetProcessHostInfo();
void SetProcessHostInfo(std::unique_ptr<CHostInfo> hostInfo);

#endif  // SHARED_NET_HOST_HOST_INFO_H
