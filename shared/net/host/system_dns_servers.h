// The DNS servers this machine is set up to use, for the DNS resolver's default server
// list.
//
// Interface:
//   GetSystemDNSServers(resolverConfigPath) -> a new list of server address texts (the
//       caller owns it), or null when no server can be found:
//       1. the network parameters: the IPv4 name servers of the resolver configuration
//          (/etc/resolv.conf; IPv6 servers are left out, as the IPv4 network parameters
//          of Windows leave them out, because the resolver talks IPv4), in file order;
//          a configuration that names no server at all gives "127.0.0.1", the server the
//          system's own resolver then asks;
//       2. when the configuration cannot be read: the registry values "DhcpNameServer",
//          then "NameServer", of SYSTEM\CurrentControlSet\Services\Tcpip\Parameters,
//          split at blanks (double quotes keep blanks inside an entry).
//
// Security: the configuration is untrusted text; only address literals are taken from it
// (resolver_config.h).
#ifndef SHARED_NET_HOST_SYSTEM_DNS_SERVERS_H
#define SHARED_NET_HOST_SYSTEM_DNS_SERVERS_H

#include <memory>

#include "shared/base/lists/xsz_list.h"
#include "shared/platform/resolver_config.h"

std::unique_ptr<CXSZList> GetSystemDNSServers(
    const char* resolverConfigPath = kResolverConfigPath);

#endif  // SHARED_NET_HOST_SYSTEM_DNS_SERVERS_H
