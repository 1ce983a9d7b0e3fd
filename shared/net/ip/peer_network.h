// PeerNetworkOf: the network a peer's address belongs to, the unit that shares a pool
// beside the address itself, so that a host holding many addresses (a /24 it routes, the
// whole loopback range any local user may bind) counts as one source.
//
// Interface:
//   PeerNetworkOf(address, listed) -> the network's key: "listed:<n>" for an address in
//       entry n of the listed ranges (an administrator's range is one client), else
//       "127.0.0.0/8" for a loopback address, else "a.b.c.0/24" for an IPv4 address; a
//       text that is no dotted IPv4 address is its own network (the text itself).
//
// Security: the address comes from the socket layer; an address text that does not parse
// is never grouped with another, so nothing a peer writes joins it to someone else's share.
#ifndef SHARED_NET_IP_PEER_NETWORK_H
#define SHARED_NET_IP_PEER_NETWORK_H

#include <string>

class CIPRangeSet;

std::string PeerNetworkOf(const char* address, const CIPRangeSet* listed = nullptr);

#endif  // SHARED_NET_IP_PEER_NETWORK_H
