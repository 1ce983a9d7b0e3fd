// Starting and stopping the network layer for the whole process, and the host-name
// lookup that sockets use to reach names that are not dotted addresses.
//
// Interface:
//   NetworkStartup(withResolver)  0, or -1 when the socket layer cannot be used. Called
//                                 once on the main thread before any worker starts; the
//                                 process-wide TLS provider, host-information object and
//                                 (when asked) DNS resolver are created here by the
//                                 layers that provide them;
//   NetworkShutdown()             0, or -1; undoes the start after the last worker has
//                                 stopped;
//   LookupHostAddress(host, port, &address, synchronous)
//                                 the process-wide host-information object's answer:
//                                 0 found, -3 pending, -4 failure, -5 empty or not found,
//                                 -1 when there is no host-information object.
#ifndef SHARED_NET_SOCKET_NETWORK_STARTUP_H
#define SHARED_NET_SOCKET_NETWORK_STARTUP_H

#include "shared/platform/net_socket.h"

int NetworkStartup(int withResolver);
int NetworkShutdown();

inline constexpr int kLookupFound = 0;
inline constexpr int kLookupNoHostInfo = -1;
inline constexpr int kLookupPending = -3;
inline constexpr int kLookupFailed = -4;
inline constexpr int kLookupNotFound = -5;

int LookupHostAddress(const char* host, int port, SocketAddress* address, int synchronous);

#endif  // SHARED_NET_SOCKET_NETWORK_STARTUP_H
