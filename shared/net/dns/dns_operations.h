// The process-wide DNS resolver and the global lookup operations through which every
// other part of the system reaches it.
//
// Interface:
//   DNSCreateResolver(bindAddress, serverList)
//       takes the list out of the holder when it has entries (an empty one is deleted;
//       without one the system's DNS servers are used). When a resolver exists with the
//       same servers (in any order, ignoring case), it is kept with its caches and only
//       given the bind address; otherwise a new resolver with 20 workers replaces it,
//       initialised with the application's exe name ("DLL" without an application) as
//       the roots file prefix.
//   DNSGetResolver()    the current resolver (shared), or null.
//   DNSSetResolver(resolver)  makes the given resolver (or none) the process's one, for a
//       caller that brings its own (a test's or a fuzzer's resolver that answers from a
//       table); the previous one goes as with DNSDeleteResolver.
//   DNSDeleteResolver() drops the process's resolver (network shutdown).
//   Lookups (each first creates the resolver when there is none, and answers -1 when
//   there still is none): DNSLookupMX(domain, list), DNSLookupA(host, out),
//   DNSLookupPTR(dotted address, out), DNSLookupPTRName(reverse name, out),
//   DNSLookupTXT(name, out), DNSLookupSPF(domain, out), DNSLookupDKIMKey(selector,
//   domain, out): 0 found, -3 waiting (ask again on a later pass), -4 failure, -7 empty
//   result (DNSResultText, dns_results.h, gives the texts).
//   DNSDemoteMXHost(domain, host)  moves the host to the end of the domain's cached MX
//       list, so that the next delivery attempt tries the other hosts first.
//   For tools that may wait (neither is used by a component):
//   DNSLookupMXBlocking(resolver, domain, noHost) -> the first MX host's name, or ""
//       With a resolver: its synchronous MX lookup, then its cached one polled every
//       500 ms until no longer waiting (which fills the cache); answers "". Without one:
//       DNSLookupMX polled every 1000 ms until no longer waiting; with noHost it answers
//       "", otherwise the first host's name (its address is looked up on the caller's
//       thread with port 25 through the process's CHostInfo, which warms that cache; the
//       name is answered whatever that lookup gives); "" when no list came.
//   DNSCountMXLookup(domain, quiet, collector) -> DNSLookupMX's result, asked once.
//       Unless quiet, a success or a failure other than waiting is counted in the
//       process-wide counters (DNSGetMXLookupCounts); on success the collector (may be
//       null) gets a copy of "<domain>:<host1>:<host2>...".
//
// Concurrency: the resolver is held through a shared pointer. An operation takes its own
// reference for the time of the call, so replacing or deleting the resolver on the main
// thread never frees it under a lookup running on another thread; the last reference
// stops its workers.
#ifndef SHARED_NET_DNS_DNS_OPERATIONS_H
#define SHARED_NET_DNS_DNS_OPERATIONS_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_resolver.h"

void DNSCreateResolver(const char* bindAddress, std::unique_ptr<CXSZList>* serverList);
std::shared_ptr<CDNSResolver> DNSGetResolver();
void DNSSetResolver(std::shared_ptr<CDNSResolver> resolver);
void DNSDeleteResolver();

int DNSLookupMX(const char* domain, std::unique_ptr<CSZList>& list);
int DNSLookupA(const char* host, CStr& out);
int DNSLookupPTR(const char* address, CStr& out);
int DNSLookupPTRName(const char* reverseName, CStr& out);
int DNSLookupTXT(const char* name, CStr& out);
int DNSLookupSPF(const char* domain, CStr& out);
int DNSLookupDKIMKey(const char* selector, const char* domain, CStr& out);
void DNSDemoteMXHost(const char* domain, const char* host);

std::string DNSLookupMXBlocking(CDNSResolver* resolver, const char* domain, bool noHost);
int DNSCountMXLookup(const char* domain, bool quiet, CXSZList* collector);
void DNSGetMXLookupCounts(int64_t* found, int64_t* failed);

#endif  // SHARED_NET_DNS_DNS_OPERATIONS_H
