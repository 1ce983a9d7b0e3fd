// Start and stop of the network layer for the process.
//
// The socket layer itself needs no start on Linux (there is no WSAStartup); what the
// start owns are the process-wide objects of the layers above the sockets: the TLS
// provider, the host-information object with its lookup threads and, when asked, the DNS
// resolver. Each of those layers adds its creation here and its deletion to the
// shutdown, in the order the shutdown deletes them: TLS provider, DNS resolver,
// host-information object.
#include "shared/net/socket/network_startup.h"

int NetworkStartup(int withResolver) {
  (void)withResolver;  // no resolver layer yet to create
  return 0;
}

int NetworkShutdown() { return 0; }

int LookupHostAddress(const char* host, int port, SocketAddress* address, int synchronous) {
  (void)port;
  (void)address;
  (void)synchronous;
  if (host == nullptr || *host == 0) return kLookupNotFound;
  // No host-information object exists yet: names other than dotted addresses cannot
  // be reached.
  return kLookupNoHostInfo;
}
