// CServerSocket: the listening socket of a server and the sockets it accepts, with the
// peer's address, the listener's IP access list and the TLS credential that accepted
// sockets of an SSL listener use.
//
// Interface:
//   Accept(&newSocket, &peerText, socketSet)  0 with a new socket, 0 with none (nothing
//                 pending), or -3 when the access list refused the peer (its connection
//                 is closed at once and nothing is created); peerText (optional) gets
//                 the peer's dotted address in both of the last cases; socketSet is the
//                 caller's set after its wait, or null to look without waiting;
//   GetAccessList()        the list the owning server fills (empty: every peer allowed);
//   SetPeerAddress, GetPeerAddress, IsExplicitlyAllowed;
//   SetSSL(flag, credential)  accepted sockets of this listener start a server TLS
//                 session with the credential (not owned) when the flag is set; a peer
//                 of an SSL listener without a credential or TLS layer is dropped.
//
// Security: the access-list decision is taken before any byte of the peer is read or
// any object is made for it; a refused peer's connection is shut at once.
#ifndef SHARED_NET_SOCKET_SERVER_SOCKET_H
#define SHARED_NET_SOCKET_SERVER_SOCKET_H

#include <memory>

#include "shared/base/strings/str.h"
#include "shared/net/ip/ip_access_list.h"
#include "shared/net/socket/socket.h"

class CSocketSet;
class CTLSCredential;

class CServerSocket : public CSocket {
 public:
  CServerSocket();
  ~CServerSocket() override;

  int Accept(std::unique_ptr<CServerSocket>* newSocket, CStr* peerText,
             CSocketSet* socketSet);

  void SetPeerAddress(const char* text);
  // The dotted peer address of an accepted socket; empty otherwise.
  const char* GetPeerAddress() const { return peerAddress.GetTextOrEmpty(); }
  int IsExplicitlyAllowed() const { return explicitlyAllowed; }

  CIPAccessList& GetAccessList() { return accessList; }

  void SetSSL(int sslFlag, CTLSCredential* tlsCredential);
  int IsSSL() const { return ssl; }
  CTLSCredential* GetCredential() const { return credential; }

 private:
  int explicitlyAllowed = 0;
  CIPAccessList accessList;
  CStr peerAddress;
  int ssl = 0;
  CTLSCredential* credential = nullptr;  // not owned; the listener's owner keeps it
};

#endif  // SHARED_NET_SOCKET_SERVER_SOCKET_H
