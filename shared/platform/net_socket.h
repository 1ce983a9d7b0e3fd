// BSD sockets behind a Winsock-shaped face: the raw IPv4 socket calls of the network
// layer, so that nothing above this folder includes a socket header.
//
// Interface:
//   SocketAddress                  a 16-byte IPv4 socket address laid out as sockaddr_in
//                                  (family, port and address in network byte order);
//   MakeSocketAddress(addr, port)  one from an address (network order) and a host-order
//                                  port; SocketAddressPort(a) reads the port back;
//   ParseDottedIPv4(text, &addr)   strict numeric parse of "a.b.c.d" (no name lookup);
//   IsIPv6AddressText(text)        the text is an IPv6 address (no name lookup);
//   NetSocketOpen(kind)            a new TCP (kSocketStream) or UDP (kSocketDatagram)
//                                  descriptor, close-on-exec; -1 on failure;
//   NetSocketClose, NetShutdownSend, NetSetNonBlocking, NetSetReuseAddress,
//   NetSetKeepAlive, NetSetNoDelay, NetSetDontLinger, NetSetReceiveBufferSize, NetBind,
//   NetListen, NetConnect          0 or -1;
//   NetAccept(h, &peer, nonBlocking)  an accepted descriptor (close-on-exec, and
//                                  non-blocking when asked: no separate fcntl) or -1;
//   NetSend, NetReceive, NetReceiveFrom   a byte count or -1 (NetReceive: 0 = peer closed);
//                                  NetSend with moreFollows holds a partial segment back
//                                  for the bytes the next call sends (MSG_MORE);
//   NetSendFile(h, file, offset, count)  up to count bytes of an open file from offset,
//                                  moved by the kernel from the file to the socket
//                                  (sendfile); a byte count (0: the file ends before
//                                  offset) or -1; WSAEOPNOTSUPP when this file cannot be
//                                  sent that way (the caller reads it instead);
//   NetGetSocketName(h, &addr)     0 or -1;  NetGetPendingError(h): SO_ERROR as a Winsock
//                                  code (0 when none);
//   NetPeerHasClosed(h)            whether the peer hung up, without waiting or reading
//                                  (POLLRDHUP: seen behind bytes still unread).
//   (waiting for readiness is socket_poll.h's PollHandles)
// Every call that fails stores the Winsock code of its errno as this thread's last socket
// error (SocketLastError, as WSAGetLastError does); a successful call leaves it alone. A
// non-blocking connect under way fails with WSAEWOULDBLOCK, as on Winsock.
//
// Security: descriptors are created close-on-exec, so programs the system starts never
// inherit a connection; every send passes MSG_NOSIGNAL, so a peer that went away gives
// WSAECONNRESET instead of a SIGPIPE that would end the process. sendfile has no such
// flag: the process ignores SIGPIPE from network start-up on (broken_pipe.h), and
// NetSendFile then reports the reset the same way.
#ifndef SHARED_PLATFORM_NET_SOCKET_H
#define SHARED_PLATFORM_NET_SOCKET_H

#include <cstdint>

#include "shared/platform/winsock_errors.h"

// Same bytes as a sockaddr_in: 2 family, 2 port, 4 address, 8 zero.
struct SocketAddress {
  uint16_t family = 0;
  uint16_t port = 0;      // network byte order
  uint32_t address = 0;   // network byte order (first octet in the lowest byte on x86)
  uint8_t zero[8] = {};
};
static_assert(sizeof(SocketAddress) == 16, "SocketAddress must keep the sockaddr_in size");

inline constexpr uint16_t kAddressFamilyInet = 2;
inline constexpr int kSocketStream = 1;
inline constexpr int kSocketDatagram = 2;
inline constexpr int kInvalidSocketHandle = -1;
// The "any" address (0.0.0.0) in network order.
inline constexpr uint32_t kAnyAddress = 0;

SocketAddress MakeSocketAddress(uint32_t networkAddress, int port);
int SocketAddressPort(const SocketAddress& address);

// True for exactly four dot-separated decimal parts of 1 to 3 digits, each 0..255; the
// address is stored in network order. Octal, hex and short forms are refused.
bool ParseDottedIPv4(const char* text, uint32_t* networkAddress);
// True for the text form of an IPv6 address (RFC 4291 2.2, without a zone); no lookup.
bool IsIPv6AddressText(const char* text);

int SocketLastError();
void SetSocketLastError(int code);

int NetSocketOpen(int kind);
int NetSocketClose(int handle);
int NetShutdownSend(int handle);

int NetSetNonBlocking(int handle, bool nonBlocking);
int NetSetReuseAddress(int handle, bool on);
int NetSetKeepAlive(int handle, bool on);
// TCP_NODELAY: small writes go out at once (request-response protocols such as HTTP).
int NetSetNoDelay(int handle, bool on);
// SO_DONTLINGER on: close returns at once and the system sends what is left.
int NetSetDontLinger(int handle);
int NetSetReceiveBufferSize(int handle, int bytes);

int NetBind(int handle, const SocketAddress& address);
int NetListen(int handle, int backlog);
int NetConnect(int handle, const SocketAddress& address);
int NetAccept(int handle, SocketAddress* peer, bool nonBlocking = false);

int32_t NetSend(int handle, const void* data, int32_t length, bool moreFollows = false);
int32_t NetSendFile(int handle, int fileDescriptor, int64_t offset, int32_t count);
int32_t NetReceive(int handle, void* buffer, int32_t size);
int32_t NetReceiveFrom(int handle, void* buffer, int32_t size, SocketAddress* from);

int NetGetSocketName(int handle, SocketAddress* address);
int NetGetPendingError(int handle);
// True when the peer has closed its side (or the connection failed), seen without
// waiting and without reading: bytes still unread do not hide a close behind them.
bool NetPeerHasClosed(int handle);

#endif  // SHARED_PLATFORM_NET_SOCKET_H
