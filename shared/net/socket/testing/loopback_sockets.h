// Test helper: a listening CServerSocket on 127.0.0.1 at a port the system chose, clients
// connected to it, and a fake TLS session that passes bytes through unchanged so that
// the socket's TLS paths can be driven without a TLS library.
//
// Interface: LoopbackListener (Open, port, AcceptWithin), ConnectLoopbackClient,
// PassThroughTLSSession with its factory (install it with SetTLSSessionFactory).
#ifndef SHARED_NET_SOCKET_TESTING_LOOPBACK_SOCKETS_H
#define SHARED_NET_SOCKET_TESTING_LOOPBACK_SOCKETS_H

#include <chrono>
#include <memory>

#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/server_socket.h"
#include "shared/net/socket/socket.h"
#include "shared/net/socket/socket_tls_session.h"
#include "shared/platform/net_socket.h"

struct LoopbackListener {
  CServerSocket socket;
  int port = 0;

  bool Open() {
    if (socket.Create(kSocketAllOptions, kSocketStream) != kNetOk) return false;
    if (socket.Bind("127.0.0.1", 0) != kNetOk || socket.Listen(256) != kNetOk) return false;
    SocketAddress address;
    if (socket.GetLocalName(&address) != kNetOk) return false;
    port = SocketAddressPort(address);
    return port != 0;
  }

  // Waits up to milliseconds for a connection and accepts it through the caller's-set
  // path of Accept. *result gets Accept's last answer.
  std::unique_ptr<CServerSocket> AcceptWithin(int milliseconds, int* result = nullptr,
                                              CStr* peerText = nullptr) {
    auto set = std::make_unique<CSocketSet>();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_ptr<CServerSocket> accepted;
    int answer = kNetOk;
    do {
      set->Clear();
      set->Add(socket.GetHandle(), 1);
      set->SelectRaw(50);
      answer = socket.Accept(&accepted, peerText, set.get());
    } while (!accepted && answer == kNetOk && std::chrono::steady_clock::now() < deadline);
    if (result != nullptr) *result = answer;
    return accepted;
  }
};

inline std::unique_ptr<CSocket> ConnectLoopbackClient(int port, int flags) {
  auto client = std::make_unique<CSocket>();
  if (client->Create(flags, kSocketStream) != kNetOk) return nullptr;
  if (client->Connect("127.0.0.1", port, 1) != kNetOk) return nullptr;
  return client;
}

// Bytes pass unchanged. Close builds a "closing record" once (answers 0 and leaves one
// pending write), then answers 1; the pending write goes out on the next Send.
class PassThroughTLSSession : public CSocketTLSSession {
 public:
  explicit PassThroughTLSSession(int client) : isClient(client) {}
  void Start(CSocket*, CTLSCredential* tlsCredential, int, const char*) override {
    credential = tlsCredential;
    ++starts;
  }
  int32_t Receive(int handle, char* buffer, int32_t size, int* error) override {
    int32_t received = NetReceive(handle, buffer, size);
    if (received < 0) *error = SocketLastError();
    return received;
  }
  int32_t Send(int handle, const char* data, int32_t length, int* error) override {
    if (closingRecordPending) {
      if (NetSend(handle, "!", 1) != 1) {
        *error = SocketLastError();
        return -1;
      }
      closingRecordPending = false;
      return 0;
    }
    if (length == 0) return 0;
    int32_t sent = NetSend(handle, data, length);
    if (sent < 0) *error = SocketLastError();
    return sent;
  }
  int Close() override {
    if (closeCalls++ == 0) {
      closingRecordPending = true;
      return 0;
    }
    return 1;
  }
  int HasPendingPlaintext() const override { return 0; }
  int NeedsRead() const override { return 0; }
  int HasOutput() const override { return closingRecordPending ? 1 : 0; }

  int isClient;
  CTLSCredential* credential = nullptr;
  int starts = 0;
  int closeCalls = 0;
  bool closingRecordPending = false;
};

inline std::unique_ptr<CSocketTLSSession> MakePassThroughTLSSession(int isClient) {
  return std::make_unique<PassThroughTLSSession>(isClient);
}

#endif  // SHARED_NET_SOCKET_TESTING_LOOPBACK_SOCKETS_H
