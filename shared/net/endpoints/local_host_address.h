// This computer's fully-qualified name and its IPv4 address, for the SMTP client's
// settings and the Exchange integration.
//
// Interface:
//   GetLocalFQDN(&out) -> 0 or -1: the fully-qualified DNS name (host_name.h: the host
//       name when it is dotted, else its canonical name from the resolver when that is);
//       when that is empty or fails, the plain host name; 0 when out is not empty;
//   GetLocalIPAddress(&out, lookup) -> 0 or -1: GetLocalFQDN into out, then the name is
//       resolved (AF_INET, SOCK_STREAM, IPPROTO_TCP) and the first address replaces out
//       in dotted form (0); when it does not resolve out keeps the name (-1). lookup is
//       the resolver (tests hand in a stand-in).
// Both ask the system's resolver on the calling thread, which waits no longer than the
// resolver configuration allows; the machine's own name is normally in /etc/hosts.
#ifndef SHARED_NET_ENDPOINTS_LOCAL_HOST_ADDRESS_H
#define SHARED_NET_ENDPOINTS_LOCAL_HOST_ADDRESS_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/platform/host_address_lookup.h"

int32_t GetLocalFQDN(CStr& out);

int32_t GetLocalIPAddress(CStr& out, HostAddressLookup lookup = LookupHostAddresses);

#endif  // SHARED_NET_ENDPOINTS_LOCAL_HOST_ADDRESS_H
