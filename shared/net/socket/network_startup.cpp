// Start and stop of the network layer for the process.
//
// The socket layer itself needs no start on Linux (there is no WSAStartup) beyond
// ignoring SIGPIPE: a file handed to a socket by the kernel has no MSG_NOSIGNAL, and a
// client that resets during such a body must not end the process. What the start owns
// are the process-wide objects of the layers above the sockets: the TLS provider, the
// host-information object with its lookup threads and, when asked, the DNS resolver. Each of those layers adds its creation here and its deletion to the
// shutdown, in the order the shutdown deletes them: TLS provider, DNS resolver,
// host-information object.
#include "shared/net/socket/network_startup.h"

#include <memory>

#include "shared/net/dns/dns_operations.h"
#include "shared/net/host/host_info.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/platform/broken_pipe.h"

static_assert(kLookupFound == kHostLookupFound && kLookupPending == kHostLookupPending &&
                  kLookupFailed == kHostLookupFailed && kLookupNotFound == kHostLookupNotFound,
              "the sockets read the host-information object's answers as they are");

int NetworkStartup(int withResolver) {
  IgnoreBrokenPipe();
  // A TLS provider that does not load is not reported: TLS is then unavailable.
  StartTLSLayer();
  if (GetProcessHostInfo() == nullptr) {
    auto hostInfo = std::make_unique<CHostInfo>(kProcessLookupSlots);
    hostInfo->StartLookupThreads();
    SetProcessHostInfo(std::move(hostInfo));
  }
  // The resolver's workers reach servers given by name through the host information.
  if (withResolver != 0 && DNSGetResolver() == nullptr) DNSCreateResolver(nullptr, nullptr);
  return 0;
}

int NetworkShutdown() {
  StopTLSLayer();
  DNSDeleteResolver();
  SetProcessHostInfo(nullptr);  // stops and waits for its lookup threads
  return 0;
}

int LookupHostAddress(const char* host, int port, SocketAddress* address, int synchronous) {
  if (host == nullptr || *host == 0) return kLookupNotFound;
  CHostInfo* hostInfo = GetProcessHostInfo();
  // Before NetworkStartup (or after NetworkShutdown) names other than dotted addresses
  // cannot be reached.
  if (hostInfo == nullptr) return kLookupNoHostInfo;
  return hostInfo->GetHostByName(host, port, address, synchronous);
}
