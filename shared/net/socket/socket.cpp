// CSocket: creating, connecting, binding and closing a socket, and its TLS session.
// The transfers are in socket_transfer.cpp and the waiting ones in socket_blocking.cpp.
#include "shared/net/socket/socket.h"

#include <cstdlib>
#include <cstring>

#include "shared/net/socket/network_startup.h"

CSocket::CSocket() = default;

CSocket::~CSocket() {
  ShutdownAndClose();
  tlsSession.reset();
}

bool CSocket::RenewScratch() {
  scratch.reset(static_cast<char*>(calloc(kSocketScratchSize, 1)));
  return scratch != nullptr;
}

// Drops whatever the object holds, without waiting for a TLS closing exchange: used
// where a new handle is about to take the old one's place.
static void DropHeldHandle(CSocket& socket) {
  if (!socket.HasHandle()) return;
  if (socket.Close() == kNetTryLater) socket.ShutdownAndClose();
}

int CSocket::Create(int flags, int type) {
  if (HasHandle()) {
    DropHeldHandle(*this);
    tlsSession.reset();
  }
  handle = NetSocketOpen(type);
  if (handle == kInvalidSocketHandle) return kNetFailure;
  if ((flags & kSocketReuseAddress) != 0) NetSetReuseAddress(handle, true);
  if (!RenewScratch()) {
    ShutdownAndClose();
    SetSocketLastError(WSAENOBUFS);
    return kNetFailure;
  }
  NetSetReceiveBufferSize(handle, kSocketReceiveBufferSize);
  if ((flags & kSocketDontLinger) != 0) NetSetDontLinger(handle);
  if ((flags & kSocketKeepAlive) != 0) NetSetKeepAlive(handle, true);
  NetSetNonBlocking(handle, (flags & kSocketNonBlocking) != 0);
  return kNetOk;
}

int CSocket::AttachHandle(int newHandle, int flags) {
  if (newHandle == kInvalidSocketHandle) return kNetOk;
  // Taking over a second handle must not leak the first.
  if (HasHandle() && handle != newHandle) {
    DropHeldHandle(*this);
    tlsSession.reset();
  }
  handle = newHandle;
  if ((flags & kSocketReuseAddress) != 0) NetSetReuseAddress(handle, true);
  NetSetNonBlocking(handle, (flags & kSocketNonBlocking) != 0);
  if ((flags & kSocketDontLinger) != 0) NetSetDontLinger(handle);
  if ((flags & kSocketKeepAlive) != 0) NetSetKeepAlive(handle, true);
  if (!RenewScratch()) {
    ShutdownAndClose();
    SetSocketLastError(WSAENOBUFS);
    return kNetFailure;
  }
  return kNetOk;
}

static bool IsValidPort(int port) { return port >= 0 && port <= 65535; }

// The address to connect to: a dotted address directly, any other name through the
// host-information object. Answers a Connect result code.
int CSocket::ResolveForConnect(const char* host, int port, int blocking,
                               SocketAddress* address) {
  uint32_t networkAddress = 0;
  if (ParseDottedIPv4(host, &networkAddress)) {
    *address = MakeSocketAddress(networkAddress, port);
    return kNetOk;
  }
  switch (LookupHostAddress(host, port, address, blocking)) {
    case kLookupFound: return kNetOk;
    case kLookupPending: return kNetTryLater;
    case kLookupNotFound: return kNetNoHostName;
    default: return kNetFailure;
  }
}

int CSocket::Connect(const char* host, int port, int blocking) {
  if (!HasHandle()) return kNetFailure;
  if (host == nullptr || *host == 0) return kNetNoHostName;
  if (!IsValidPort(port)) {
    SetSocketLastError(WSAEINVAL);
    return kNetFailure;
  }
  CStr trimmed(host);
  trimmed.Trim();
  if (trimmed.GetLength() == 0) return kNetNoHostName;

  SocketAddress address;
  int resolved = ResolveForConnect(trimmed.GetTextOrEmpty(), port, blocking, &address);
  if (resolved != kNetOk) return resolved;
  if (addressFilter != nullptr && !addressFilter(addressFilterContext, address)) {
    ShutdownAndClose();
    SetSocketLastError(WSAEACCES);
    return kNetFailure;
  }

  if (NetConnect(handle, address) == 0) return kNetOk;
  const int error = SocketLastError();
  if (error == WSAEWOULDBLOCK) return kNetOk;
  // Closing an unconnected socket fails on its own; keep the connect's code for the
  // caller's report.
  ShutdownAndClose();
  SetSocketLastError(error);
  return kNetFailure;
}

int CSocket::Bind(const char* host, int port) {
  if (!HasHandle() || !IsValidPort(port)) {
    SetSocketLastError(HasHandle() ? WSAEINVAL : WSAENOTSOCK);
    return kNetFailure;
  }
  SocketAddress address = MakeSocketAddress(kAnyAddress, port);
  if (host != nullptr && *host != 0) {
    uint32_t networkAddress = 0;
    if (ParseDottedIPv4(host, &networkAddress)) {
      address = MakeSocketAddress(networkAddress, port);
    } else if (LookupHostAddress(host, port, &address, 1) != kLookupFound) {
      SetSocketLastError(WSAEADDRNOTAVAIL);
      return kNetFailure;
    }
  }
  return NetBind(handle, address) == 0 ? kNetOk : kNetFailure;
}

int CSocket::Listen(int backlog) {
  if (!HasHandle()) {
    SetSocketLastError(WSAENOTSOCK);
    return kNetFailure;
  }
  return NetListen(handle, backlog) == 0 ? kNetOk : kNetFailure;
}

// A TLS session that has produced its closing record must have it written before the
// handle goes. Answers true when the session is done and the socket may be closed.
static bool FinishTLSClose(CSocket& socket, CSocketTLSSession& session) {
  if (session.Close() == 0) return false;
  if (!session.HasOutput()) return true;
  int error = 0;
  int32_t result = socket.SendRaw(nullptr, 0, &error);
  // Keep trying only while the peer is merely slow; a broken connection cannot take the
  // record any more and is closed at once.
  return !(session.HasOutput() && (result >= 0 || error == WSAEWOULDBLOCK));
}

int CSocket::Close() {
  if (!HasHandle()) return kNetOk;
  if (tlsSession && !FinishTLSClose(*this, *tlsSession)) return kNetTryLater;
  int result = ShutdownAndClose();
  tlsSession.reset();
  return result;
}

int CSocket::ShutdownAndClose() {
  if (!HasHandle()) return kNetOk;
  const bool shutdownFailed = NetShutdownSend(handle) != 0;
  const bool closeFailed = NetSocketClose(handle) != 0;
  handle = kInvalidSocketHandle;
  return (shutdownFailed && closeFailed) ? kNetTryLater : kNetOk;
}

int CSocket::StartTLS(CTLSCredential* credential, int isClient, const char* hostName) {
  tlsSession.reset();
  std::unique_ptr<CSocketTLSSession> session = MakeTLSSession(isClient);
  if (!session) {
    ShutdownAndClose();
    errorText.AssignCString("TLS is not available");
    return kNetTLSFailure;
  }
  session->Start(this, credential, handle, hostName);
  tlsSession = std::move(session);
  return kNetOk;
}

int CSocket::HasTLSData() const { return tlsSession && tlsSession->HasPendingPlaintext() ? 1 : 0; }

int CSocket::IsTLSHandshaking() const { return tlsSession && tlsSession->NeedsRead() ? 1 : 0; }

int CSocket::IsTLSWritePending() const { return tlsSession && tlsSession->HasOutput() ? 1 : 0; }

int CSocket::GetPendingError() const {
  int error = NetGetPendingError(handle);
  return error == WSAEWOULDBLOCK ? 0 : error;
}

int CSocket::GetLocalName(SocketAddress* address) const {
  *address = SocketAddress();
  return NetGetSocketName(handle, address) == 0 ? kNetOk : kNetFailure;
}

int IsDottedIPAddress(const CStr& text) {
  // A NUL inside the text would hide a tail from the parser.
  const char* bytes = text.GetTextOrEmpty();
  if (text.GetLength() == 0 || strlen(bytes) != static_cast<size_t>(text.GetLength())) return 0;
  return ParseDottedIPv4(bytes, nullptr) ? 1 : 0;
}
