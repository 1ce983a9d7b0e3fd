// The socket steps that both DNS query paths share: opening a socket connected to a
// server, waiting on sockets within a deadline while watching for a stop request, and
// one query and reply over a TCP connection.
//
// Interface:
//   DNSNowMs()                         a monotonic clock in milliseconds;
//   IsSameDNSEndpoint(sender, server)  whether a datagram came from the server's address
//                                      and port (a reply from anywhere else is dropped);
//   OpenDNSSocket(socket, kind, address, bindAddress)
//                                      a non-blocking UDP or TCP socket, bound to the
//                                      local address when one is given (port 0), and
//                                      connected to the server (for TCP the connect may
//                                      still be under way); false, socket closed, on
//                                      failure;
//   WaitDNSSockets(entries, count, deadlineMs, transport)
//                                      polls until an entry is ready: its count of ready
//                                      entries, 0 when the deadline passed or a stop was
//                                      requested, -1 when polling failed;
//   DNSTCPRoundTrip(socket, query, length, deadlineMs, maxReplyLength, transport, &reply)
//                                      waits for the connection, sends the 2-byte length
//                                      and the query, then reads the length and exactly
//                                      that many bytes into reply; 0, or -1 (also for an
//                                      announced length above maxReplyLength or below a
//                                      header).
//
// Security: the sockets are opened without SO_REUSEADDR, so the local port the kernel
// picks is never one that another socket holds, and replies cannot be shared with or
// taken by another socket on that port. Every wait is bounded by the caller's deadline
// and looks at the stop request at least every 100 ms; a TCP reply is never longer than
// its announced length, which is never more than maxReplyLength.
#ifndef SHARED_NET_DNS_DNS_SOCKET_IO_H
#define SHARED_NET_DNS_DNS_SOCKET_IO_H

#include <cstdint>

#include "shared/net/dns/dns_exchange.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/socket_poll.h"

int64_t DNSNowMs();

inline bool IsSameDNSEndpoint(const SocketAddress& sender, const SocketAddress& server) {
  return sender.address == server.address && sender.port == server.port;
}

bool OpenDNSSocket(CSocket& socket, int kind, const SocketAddress& address,
                   const char* bindAddress);

int32_t WaitDNSSockets(PollHandle* entries, int32_t count, int64_t deadlineMs,
                       const DNSTransport& transport);

int DNSTCPRoundTrip(CSocket& socket, const uint8_t* query, int32_t queryLength,
                    int64_t deadlineMs, int32_t maxReplyLength, const DNSTransport& transport,
                    CStr* reply);

#endif  // SHARED_NET_DNS_DNS_SOCKET_IO_H
