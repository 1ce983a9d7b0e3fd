// Where the spam filter may fetch a link of an incoming e-mail: a spammer chooses those
// links, so a download must never reach this machine, the local network or a cloud
// metadata service on the spam filter's behalf.
//
// Interface:
//   IsFetchableLinkAddress(address) -> true for a public unicast IPv4 address on port 80
//     or 443; false for "this network" (0/8), private (10/8, 172.16/12, 192.168/16),
//     shared (100.64/10), loopback (127/8), link-local (169.254/16, the metadata address
//     among them), multicast (224/4), reserved and broadcast (240/4) addresses and for
//     any other port;
//   LinkFetchAddressFilter(context, address): the CHTTPClient address filter; context is
//     null or a CSZList of "a.b.c.d:port" endpoints an administrator allows besides.
//
// Security: the check is made on the address the connect is about to use, after name
// resolution and for every redirect, so a name that resolves to loopback or a redirect
// to the admin port is refused without a connection.
#ifndef MAILSERVER_SPAM_LINK_FETCH_GUARD_H
#define MAILSERVER_SPAM_LINK_FETCH_GUARD_H

#include "shared/platform/net_socket.h"

bool IsFetchableLinkAddress(const SocketAddress& address);
bool LinkFetchAddressFilter(void* context, const SocketAddress& address);

#endif  // MAILSERVER_SPAM_LINK_FETCH_GUARD_H
