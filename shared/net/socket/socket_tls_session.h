// What a TLS session offers the socket it is stacked on, and the process-wide factory
// that makes sessions; the TLS layer implements the one and installs the other when
// the network layer starts.
//
// Interface:
//   CSocketTLSSession     Start, Receive, Send, Close, HasPendingPlaintext, the two
//                         flags NeedsRead / HasOutput and SetAllowUnverifiedPeer; a
//                         CSocket owns one at most and routes every receive and send
//                         through it;
//   SetTLSSessionFactory  installs (or, with null, removes) the maker of sessions;
//   MakeTLSSession        a new session from it, or null when no TLS layer is installed.
//
// Security: a socket that was asked for TLS and gets no session must not talk in plain
// text; CSocket::StartTLS closes the socket in that case.
#ifndef SHARED_NET_SOCKET_SOCKET_TLS_SESSION_H
#define SHARED_NET_SOCKET_SOCKET_TLS_SESSION_H

#include <cstdint>
#include <memory>

class CSocket;
class CTLSCredential;

class CSocketTLSSession {
 public:
  virtual ~CSocketTLSSession() = default;

  // Begins the handshake on the socket's handle: with the credential on the server side,
  // for the host name on the client side.
  virtual void Start(CSocket* socket, CTLSCredential* credential, int handle,
                     const char* hostName) = 0;
  // The decrypting receive: a count of plaintext bytes (0 when the call only consumed
  // protocol data or the peer closed), or a negative result with *error set to the
  // Winsock code of a failed recv (-1), a TLS failure (-5) or a closed session (-6).
  virtual int32_t Receive(int handle, char* buffer, int32_t size, int* error) = 0;
  // The encrypting send: the number of data bytes taken (0 while the handshake runs or
  // older output is still pending), or a negative result as for Receive.
  virtual int32_t Send(int handle, const char* data, int32_t length, int* error) = 0;
  // 1 when the session is closed and the socket may be closed; 0 when a closing record
  // was just built and still has to be written.
  virtual int Close() = 0;
  virtual int HasPendingPlaintext() const = 0;
  virtual int NeedsRead() const = 0;
  virtual int HasOutput() const = 0;
  // Client sessions verify the server's certificate chain and host name unless this is
  // set (to 1) before the handshake begins; an endpoint whose protocol accepts any peer
  // (opportunistic TLS) sets it. Server sessions ignore it.
  virtual void SetAllowUnverifiedPeer(int allow) { (void)allow; }
};

using TLSSessionFactory = std::unique_ptr<CSocketTLSSession> (*)(int isClient);

void SetTLSSessionFactory(TLSSessionFactory factory);
std::unique_ptr<CSocketTLSSession> MakeTLSSession(int isClient);

#endif  // SHARED_NET_SOCKET_SOCKET_TLS_SESSION_H
