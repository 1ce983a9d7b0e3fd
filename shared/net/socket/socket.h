// CSocket: one IPv4 socket of the process, TCP or UDP, with an optional TLS session
// stacked on it. Every conversation of the system goes through one: the multiplexer's
// connections, the blocking clients and the DNS resolver.
//
// Interface (results are the codes of net_results.h):
//   Create(flags, type), AttachHandle(handle, flags)  a new or an accepted handle with
//                      the option bits below and a fresh 32,800-byte receive scratch;
//   SetAddressFilter(filter, context)  a check of the resolved address before a connect;
//   Connect(host, port, blocking)   0 (connected or a non-blocking connect under way),
//                      -1, -2 (name lookup pending) or -10001 (no usable host name);
//                      the host is trimmed; a dotted address is used as it is, other
//                      names go to the host-information object (synchronously when
//                      blocking); a port outside 0..65535 is -1; a failed connect
//                      closes the socket and leaves its code in SocketLastError;
//   Bind(host, port), Listen(backlog)    0 or -1;
//   Receive(out)       one receive of at most 32,768 bytes appended to out: 0, -7 peer
//                      closed (plain socket; through TLS a close reads as 0), -10004
//                      would block, -1, the TLS session's -5/-6, or -10003 when out
//                      cannot grow (the bytes would otherwise be lost unnoticed);
//   Send(data, length, &sent)    at most 16,384 bytes in one call: 0, -10004 or -1;
//   SendPiece(data, length, limit, &sent)  the same with the caller's piece size (at
//                      most kSocketLargeSendPiece; through TLS at most 16,384): the
//                      multiplexer's connections send large bodies in fewer calls;
//                      with moreFollows the system holds a partial segment back for
//                      the next call's bytes (a response head before its file body);
//   SendFilePiece(file, offset, length, &sent)  up to length bytes of an open file
//                      from offset, moved by the kernel without passing through this
//                      process: 0 (*sent 0 with length > 0: the file ended early),
//                      -10004 or -1 (SocketLastError WSAEOPNOTSUPP: this file cannot go
//                      that way, read it instead); a TLS session answers -1 with
//                      WSAEOPNOTSUPP, as its bytes must be sealed first;
//   ReceiveRaw / SendRaw         the single recv/send underneath (through the TLS
//                      session when there is one);
//   SendBlocking(selectSeconds, idleSeconds, data, length)  0 only when every byte
//                      went out, else -1;
//   ReceiveBlocking(selectSeconds, totalSeconds, &data, &length, stopAtLineEnd, maxBytes)
//                      collects a reply into a malloc'ed NUL-terminated buffer: 0, -1,
//                      -4 idle time-out, -10003 out of memory;
//   ReceiveFrom(...)   one UDP datagram within a time-out;
//   Close()            0, or -2 while a TLS closing exchange is still under way;
//   ShutdownAndClose(), StartTLS(credential, isClient, hostName), HasTLSData(),
//   IsTLSHandshaking(), IsTLSWritePending(), GetPendingError(), GetLocalName(&address).
//   IsDottedIPAddress(text)      1 for a dotted IPv4 address text.
//
// A socket belongs to one thread at a time. Data may hold any bytes, NULs included.
//
// Security: bytes from the peer land in a fixed scratch buffer of which at most 32,768
// bytes are ever filled, so a NUL always fits behind the largest receive; the blocking
// receive grows its buffer with overflow-checked sizes and a caller's byte limit. A
// socket that was asked for TLS never falls back to plain text (see StartTLS).
#ifndef SHARED_NET_SOCKET_SOCKET_H
#define SHARED_NET_SOCKET_SOCKET_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket_tls_session.h"
#include "shared/platform/net_socket.h"

class CSocketSet;
class CTLSCredential;

// Option bits of CSocket::Create and CSocket::AttachHandle.
inline constexpr int kSocketNonBlocking = 1;   // else the socket is set blocking
inline constexpr int kSocketKeepAlive = 2;
inline constexpr int kSocketDontLinger = 4;
inline constexpr int kSocketReuseAddress = 8;
inline constexpr int kSocketAllOptions = 15;   // every connection and listening socket

inline constexpr int32_t kSocketReceiveChunk = 32768;
inline constexpr int32_t kSocketSendChunk = 16384;
// The largest piece SendPiece hands to one send call on a plain socket.
inline constexpr int32_t kSocketLargeSendPiece = 262144;
inline constexpr int32_t kSocketScratchSize = 32800;
inline constexpr int kSocketReceiveBufferSize = 4096;

// A check of where a socket may connect: true lets the connect go on.
using SocketAddressFilter = bool (*)(void* context, const SocketAddress& address);

class CSocket {
 public:
  CSocket();
  virtual ~CSocket();
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // type is kSocketStream (TCP) or kSocketDatagram (UDP).
  int Create(int flags, int type);
  int AttachHandle(int newHandle, int flags);

  int Connect(const char* host, int port, int blocking);
  // Asked with the resolved address before every connect; a refusal fails the connect
  // (-1, SocketLastError WSAEACCES) before anything reaches the network.
  void SetAddressFilter(SocketAddressFilter filter, void* context) {
    addressFilter = filter;
    addressFilterContext = context;
  }
  int Bind(const char* host, int port);
  int Listen(int backlog);

  int Receive(CStr& out);
  int Send(const char* data, int32_t length, int32_t* sent);
  // A limit outside 1..kSocketLargeSendPiece means kSocketLargeSendPiece.
  int SendPiece(const char* data, int32_t length, int32_t limit, int32_t* sent,
                bool moreFollows = false);
  int SendFilePiece(int fileDescriptor, int64_t offset, int32_t length, int32_t* sent);
  // A count, or a negative result with *error set (the Winsock code for -1).
  int32_t ReceiveRaw(char* buffer, int32_t size, int* error);
  int32_t SendRaw(const char* data, int32_t length, int* error);

  int SendBlocking(int selectSeconds, int idleSeconds, const char* data, int32_t length);
  // *data receives the malloc'ed buffer (the caller frees it) also on -1 and -4; on
  // -10003 it is null and the socket is closed. maxBytes < 1 means no limit.
  int ReceiveBlocking(int selectSeconds, int totalSeconds, char** data, int32_t* length,
                      int stopAtLineEnd, int32_t maxBytes);
  // from and fromLength may be null; *fromLength becomes 16 when a sender is stored.
  int ReceiveFrom(SocketAddress* from, int32_t* fromLength, char* buffer, int32_t size,
                  int timeoutSeconds, int32_t* received);

  int Close();
  int ShutdownAndClose();

  // 0 when a session was started; -5 when no TLS layer is installed, in which case the
  // socket is closed so that nothing can pass in plain text.
  int StartTLS(CTLSCredential* credential, int isClient, const char* hostName);
  int HasTLSData() const;
  int IsTLSHandshaking() const;
  int IsTLSWritePending() const;

  int GetPendingError() const;
  int GetLocalName(SocketAddress* address) const;

  int GetHandle() const { return handle; }
  bool HasHandle() const { return handle != kInvalidSocketHandle; }
  CSocketTLSSession* GetTLSSession() const { return tlsSession.get(); }
  // The TLS session writes its last failure text here.
  CStr& GetErrorText() { return errorText; }

 protected:
  struct FreeDeleter {
    void operator()(char* block) const { free(block); }
  };

  // A new zero-filled scratch buffer in place of the old one; false when memory ran out.
  bool RenewScratch();

  int handle = kInvalidSocketHandle;
  std::unique_ptr<CSocketTLSSession> tlsSession;
  CStr errorText;
  // kSocketScratchSize bytes, of which a receive fills at most kSocketReceiveChunk.
  std::unique_ptr<char, FreeDeleter> scratch;
  SocketAddressFilter addressFilter = nullptr;
  void* addressFilterContext = nullptr;

 private:
  void ApplyOptions(int flags);
  int ResolveForConnect(const char* host, int port, int blocking, SocketAddress* address);
};

int IsDottedIPAddress(const CStr& text);

#endif  // SHARED_NET_SOCKET_SOCKET_H
