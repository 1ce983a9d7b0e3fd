// CDNSRootWalk: MX resolution without a recursive server. The walk starts at the servers
// of the roots file, follows the NS delegations down to the domain label by label, and
// then asks the domain's own name servers for its MX records, following referrals.
//
// Interface:
//   CDNSRootWalk(rootsFilePath, transport)   transport: port, bind address, stop owner;
//   ResolveMXFromRoots(domain, list, &timeToLive) -> 0 (hosts appended to list, sorted
//       as AppendMXHosts does), -1 (the walk failed), -8 (no name server answered with
//       MX records), -11 (the roots file cannot be read);
//   WalkNSFromRoots(domain, nameServers) -> 0 with the name servers of the closest zone
//       reached (the walk stops going down where no server of a level answers), -1, -11;
//   FindNS(server, zone, nameServers) -> 0 with the NS names of the zone's
//       authoritative answer, -1 no reply, -6 a failing response code or neither answer
//       nor referral, -9 every referral led nowhere;
//   QueryMXAt(server, zone, text, &timeToLive) -> 0 with the MX answer as
//       "preference:exchange." entries joined with ',' (possibly empty), -1, -6.
// Every query has RD clear and goes over UDP, then TCP when truncated, with a 60 s
// time-out. Only NS records count as name servers (in answers and referrals), only MX
// records as mail exchangers.
//
// Security: referrals come from servers nobody vouches for, so the walk is bounded three
// ways: a (server, zone) pair that gave a referral is never asked again in the same
// search, a referral chain is followed at most kRootWalkMaxDepth levels deep, and one
// search sends at most kRootWalkMaxQueries queries. The search is iterative (an explicit
// stack), so hostile referrals cannot exhaust the worker's 512 KB stack.
#ifndef SHARED_NET_DNS_DNS_ROOT_WALK_H
#define SHARED_NET_DNS_DNS_ROOT_WALK_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/net/dns/dns_exchange.h"

class CStr;

inline constexpr int kRootWalkTimeoutSeconds = 60;
inline constexpr int kRootWalkMaxDepth = 8;
inline constexpr int kRootWalkMaxQueries = 32;
// Lines of the roots file are read up to this many characters.
inline constexpr int32_t kRootWalkMaxLine = 255;

class CDNSRootWalk {
 public:
  CDNSRootWalk(const char* rootsFilePath, const DNSTransport& transport);

  int ResolveMXFromRoots(const char* domain, std::unique_ptr<CSZList>& list,
                         int32_t* timeToLive);
  int WalkNSFromRoots(const char* domain, CSZList& nameServers);
  int FindNS(const char* server, const char* zone, CSZList& nameServers);
  int QueryMXAt(const char* server, const char* zone, CStr& text, int32_t* timeToLive);

 private:
  // One query with RD clear; 0 with the reply, or -1.
  int Ask(const char* server, const char* zone, uint16_t type, CStr& reply);

  std::string rootsPath;
  DNSTransport transport;
};

#endif  // SHARED_NET_DNS_DNS_ROOT_WALK_H
