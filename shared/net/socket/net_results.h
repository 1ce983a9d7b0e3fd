// The small negative result codes of the network layer, shared by sockets, the
// multiplexer and its connections.
//
// Interface: named constants only; 0 is success everywhere.
#ifndef SHARED_NET_SOCKET_NET_RESULTS_H
#define SHARED_NET_SOCKET_NET_RESULTS_H

inline constexpr int kNetOk = 0;
inline constexpr int kNetFailure = -1;
inline constexpr int kNetTryLater = -2;          // lookup pending, TLS close pending
inline constexpr int kNetRefused = -3;           // refused (access list) or bind failed
inline constexpr int kNetIdleTimeout = -4;
inline constexpr int kNetTLSFailure = -5;
inline constexpr int kNetTLSClosed = -6;
inline constexpr int kNetPeerClosed = -7;
inline constexpr int kNetAborted = -8;            // the connection was aborted (reset)
inline constexpr int kNetNoHostName = -10001;
inline constexpr int kNetOutOfMemory = -10003;   // also: buffer too small
inline constexpr int kNetWouldBlock = -10004;

#endif  // SHARED_NET_SOCKET_NET_RESULTS_H
