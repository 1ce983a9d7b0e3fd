// The process-wide resolver and the global DNS operations (see dns_operations.h).
#include "shared/net/dns/dns_operations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/os/program_identity.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/host/host_info.h"
#include "shared/net/host/system_dns_servers.h"

namespace {

// Keeps one shared resolver for the process and sends the global lookups through it, creating it
// on first use. Each lookup copies the shared pointer under the lock and then works without the
// lock, so a slow lookup does not hold up a replacement, and a replaced resolver lives until its
// last user returns. Lookups are polled: a waiting result means that the same call has to be made
// again later.
constexpr char kNoApplicationName[] = "DLL";
constexpr auto kResolverPollInterval = std::chrono::milliseconds(500);
constexpr auto kGlobalPollInterval = std::chrono::milliseconds(1000);
constexpr int32_t kMXHostPort = 25;

// Changed without resolverLock. The two are read one after the other, so a reader may get values
// from slightly different moments.
std::atomic<int64_t> mxLookupsFound{0};
std::atomic<int64_t> mxLookupsFailed{0};

std::mutex resolverLock;
std::shared_ptr<CDNSResolver> currentResolver;  // guarded by resolverLock

int32_t CountOf(const CXSZList* list) { return list != nullptr ? list->GetCount() : 0; }

// The servers of a list, lower case and sorted, without touching the list itself (a
// running resolver's workers read it).
std::vector<std::string> NormalisedServers(const CXSZList* list) {
  std::vector<std::string> result;
  for (int32_t index = 0; index < CountOf(list); index++) {
    // A null entry is compared as an empty text.
    std::string text = list->GetAt(index) != nullptr ? list->GetAt(index) : "";
    for (char& c : text) {
      // ASCII letters only, so the comparison does not depend on the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    result.push_back(std::move(text));
  }
  std::sort(result.begin(), result.end());
  return result;
}

// Order and case are ignored, but repeats count: the lists {a, a} and {a} differ.
bool ServerListsDiffer(const CXSZList* current, const CXSZList* wanted) {
  if ((CountOf(current) == 0) != (CountOf(wanted) == 0)) return true;
  return NormalisedServers(current) != NormalisedServers(wanted);
}

// The application publishes its exe name at start; code running without an
// application (tools, tests) gets "DLL".
const char* ProgramName() {
  const char* exeName = GetRunningExeName();
  return exeName != nullptr && *exeName != 0 ? exeName : kNoApplicationName;
}

// The lock is free between the check and the creation, so another thread may create a resolver
// first; DNSCreateResolver checks again under the lock and keeps that one if its servers match.
// The answer can still be null when the resolver is deleted in between, which is why callers test
// it.
std::shared_ptr<CDNSResolver> ResolverForLookup() {
  std::shared_ptr<CDNSResolver> resolver = DNSGetResolver();
  if (resolver) return resolver;
  DNSCreateResolver(nullptr, nullptr);
  return DNSGetResolver();
}

}  // namespace

void DNSCreateResolver(const char* bindAddress, std::unique_ptr<CXSZList>* serverList) {
  std::unique_ptr<CXSZList> wanted;
  if (serverList != nullptr && *serverList) {
    if ((*serverList)->GetCount() > 0) {
      // Moving the list out leaves the caller's holder null, just as reset() does for an empty
      // list.
      wanted = std::move(*serverList);
    } else {
      serverList->reset();
    }
  }
  // Asked for before the lock is taken, so that other threads' lookups do not wait for it.
  if (!wanted) wanted = GetSystemDNSServers();

  // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock is
  // released first and the old resolver is not torn down under it.
  std::shared_ptr<CDNSResolver> replaced;
  std::lock_guard<std::mutex> guard(resolverLock);
  if (currentResolver) {
    if (!ServerListsDiffer(currentResolver->GetServers(), wanted.get())) {
      currentResolver->SetBindAddress(bindAddress);
      return;
    }
    // Freed when the last lookup that still uses it returns, outside this lock.
    replaced = std::move(currentResolver);
  }
  auto resolver = std::make_shared<CDNSResolver>(kDNSResolverWorkers);
  // With no servers known at all, SetServers is not called and the resolver keeps the state it was
  // constructed with.
  if (CountOf(wanted.get()) > 0) resolver->SetServers(std::move(wanted));
  resolver->SetBindAddress(bindAddress);
  resolver->Init(ProgramName());
  // Published last and still under the lock, so no other thread can obtain a resolver without its
  // bind address or before Init.
  currentResolver = std::move(resolver);
}

std::shared_ptr<CDNSResolver> DNSGetResolver() {
  std::lock_guard<std::mutex> guard(resolverLock);
  return currentResolver;
}

void DNSSetResolver(std::shared_ptr<CDNSResolver> resolver) {
  // The one replaced is freed outside the lock, when its last lookup has returned.
  std::shared_ptr<CDNSResolver> replaced;
  std::lock_guard<std::mutex> guard(resolverLock);
  replaced = std::move(currentResolver);
  currentResolver = std::move(resolver);
}

void DNSDeleteResolver() { DNSSetResolver(nullptr); }

int DNSLookupMX(const char* domain, std::unique_ptr<CSZList>& list) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  return resolver ? resolver->LookupMX(domain, list, 0) : kDNSUnknownError;
}

int DNSLookupA(const char* host, CStr& out) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  return resolver ? resolver->LookupA(host, out) : kDNSUnknownError;
}

int DNSLookupPTR(const char* address, CStr& out) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  return resolver ? resolver->LookupPTRForIP(address, out) : kDNSUnknownError;
}

int DNSLookupPTRName(const char* reverseName, CStr& out) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  return resolver ? resolver->LookupPTR(reverseName, out) : kDNSUnknownError;
}

int DNSLookupTXT(const char* name, CStr& out) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  return resolver ? resolver->LookupTXT(name, out) : kDNSUnknownError;
}

int DNSLookupSPF(const char* domain, CStr& out) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  return resolver ? resolver->LookupSPF(domain, out) : kDNSUnknownError;
}

int DNSLookupDKIMKey(const char* selector, const char* domain, CStr& out) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  return resolver ? resolver->LookupDKIMKey(selector, domain, out) : kDNSUnknownError;
}

void DNSDemoteMXHost(const char* domain, const char* host) {
  std::shared_ptr<CDNSResolver> resolver = ResolverForLookup();
  if (resolver) resolver->DemoteCachedValue(domain, host);
}

std::string DNSLookupMXBlocking(CDNSResolver* resolver, const char* domain, bool noHost) {
  std::unique_ptr<CSZList> hosts;
  if (resolver != nullptr) {
    // The direct answer is thrown away; the polled lookup below is the one that goes through the
    // cache.
    std::unique_ptr<CSZList> direct;
    resolver->LookupMX(domain, direct, 1);
    // There is no time limit: the thread sleeps here until the resolver gives a result other than
    // waiting.
    while (resolver->LookupMX(domain, hosts, 0) == kDNSWaiting) {
      std::this_thread::sleep_for(kResolverPollInterval);
    }
    return std::string();
  }
  while (DNSLookupMX(domain, hosts) == kDNSWaiting) {
    std::this_thread::sleep_for(kGlobalPollInterval);
  }
  // The first entry is checked for null as well, because a std::string must not be built from a
  // null pointer.
  if (noHost || !hosts || hosts->GetCount() == 0 || hosts->GetAt(0) == nullptr) {
    return std::string();
  }
  std::string first = hosts->GetAt(0);
  if (CHostInfo* hostInfo = GetProcessHostInfo(); hostInfo != nullptr) {
    SocketAddress address;
    hostInfo->GetHostByName(first.c_str(), kMXHostPort, &address, 1);
  }
  return first;
}

int DNSCountMXLookup(const char* domain, bool quiet, CXSZList* collector) {
  std::unique_ptr<CSZList> hosts;
  const int result = DNSLookupMX(domain, hosts);
  // A polled lookup is counted once, on the pass that ends the waiting; asking again after that
  // counts again.
  if (!quiet && result == kDNSFound) mxLookupsFound++;
  if (!quiet && result != kDNSFound && result != kDNSWaiting) mxLookupsFailed++;
  if (result == kDNSFound && collector != nullptr && hosts) {
    // The first ':' ends the domain and the later ones separate the hosts, as in
    // "example.test:mxa.example.test:mxb.example.test".
    CStr text(domain);
    text.Append(":");
    CStr joined;
    hosts->Join(joined, ":", false, false);
    text.AppendCStr(joined);
    collector->AddCopy(text.GetTextOrEmpty());
  }
  return result;
}

// Either pointer may be null when just one of the counters is wanted.
void DNSGetMXLookupCounts(int64_t* found, int64_t* failed) {
  if (found != nullptr) *found = mxLookupsFound.load();
  if (failed != nullptr) *failed = mxLookupsFailed.load();
}
