// CServerSocket: accepting peers through the access list.
#include "shared/net/socket/server_socket.h"

#include "shared/net/multiplexer/socket_set.h"

CServerSocket::CServerSocket() = default;

CServerSocket::~CServerSocket() = default;

void CServerSocket::SetPeerAddress(const char* text) { peerAddress.AssignCString(text); }

void CServerSocket::SetSSL(int sslFlag, CTLSCredential* tlsCredential) {
  ssl = sslFlag;
  credential = tlsCredential;
}

// Whether the listening handle has a connection waiting: from the caller's wait, or
// from a look of our own that does not wait.
static bool IsAcceptPending(int handle, CSocketSet* socketSet) {
  std::unique_ptr<CSocketSet> ownSet;
  if (socketSet == nullptr) {
    ownSet = std::make_unique<CSocketSet>();
    ownSet->Add(handle, 1);
    if (ownSet->SelectRaw(0) <= 0) return false;
    socketSet = ownSet.get();
  }
  if (socketSet->HasException(handle)) return false;
  return socketSet->IsReadable(handle) != 0;
}

int CServerSocket::Accept(std::unique_ptr<CServerSocket>* newSocket, CStr* peerText,
                          CSocketSet* socketSet) {
  if (newSocket != nullptr) newSocket->reset();
  if (!HasHandle() || !IsAcceptPending(handle, socketSet)) return kNetOk;

  SocketAddress peer;
  // Accepted non-blocking, as AttachHandle below makes it anyway: no fcntl to set it.
  const int accepted = NetAccept(handle, &peer, true);
  // Another thread or process may have taken the connection, or the peer gave up
  // before we got to it: nothing was pending after all.
  if (accepted == kInvalidSocketHandle) return kNetOk;

  CStr peerTextValue;
  peerTextValue.AppendIPv4(peer.address);
  if (peerText != nullptr) peerText->Assign(peerTextValue);

  bool explicitMatch = false;
  if (!accessList.IsAllowed(peerTextValue.GetTextOrEmpty(), &explicitMatch)) {
    NetShutdownSend(accepted);
    NetSocketClose(accepted);
    return kNetRefused;
  }

  auto socket = std::make_unique<CServerSocket>();
  // A failed attach has closed the handle already.
  if (socket->AttachHandle(accepted, kSocketNonBlocking) != kNetOk) return kNetOk;
  socket->SetPeerAddress(peerTextValue.GetTextOrEmpty());
  socket->explicitlyAllowed = explicitMatch ? 1 : 0;
  // A peer of an SSL listener is dropped, never served in plain text, when there is no
  // credential or no TLS layer (StartTLS has closed the socket then).
  if (ssl && (credential == nullptr || socket->StartTLS(credential, 0, nullptr) != kNetOk)) {
    return kNetOk;
  }
  if (newSocket != nullptr) {
    *newSocket = std::move(socket);
  }
  return kNetOk;
}
