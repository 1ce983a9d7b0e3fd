// Test helper: SocketPairPeer, a client inside the test process whose connection to a
// server is one end of a socket pair, so that a server connection runs through its own
// receive and send (and its multiplexer's passes) without a network, a port or a second
// thread: the test writes what the client sends and reads what the server answers.
//
// Interface:
//   SocketPairPeer peer;
//   Open(peerAddress) -> the server's end as the listener would have accepted it from
//       that address (non-blocking; the caller attaches it to a connection), or null;
//   Write(bytes, count) -> how many the pair took now (its buffer is bounded; write the
//       rest after the server has read);
//   ReadAvailable() -> everything the server has sent since the last read;
//   IsOpen() whether a pair is open and the client has not hung up;
//   EndSending() the client has said all (the server reads the end of the stream) and
//   still reads what the server answers;
//   HangUp() the client closes its end; the destructor does it too.
//
// Raw POSIX calls on purpose: the client's side is the test's, not the system's.
#ifndef SHARED_NET_SOCKET_TESTING_SOCKET_PAIR_PEER_H
#define SHARED_NET_SOCKET_TESTING_SOCKET_PAIR_PEER_H

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>

#include "shared/net/socket/server_socket.h"
#include "shared/net/socket/socket.h"

class SocketPairPeer {
 public:
  SocketPairPeer() = default;
  ~SocketPairPeer() { HangUp(); }
  SocketPairPeer(const SocketPairPeer&) = delete;
  SocketPairPeer& operator=(const SocketPairPeer&) = delete;

  std::unique_ptr<CServerSocket> Open(const char* peerAddress) {
    HangUp();
    int handles[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0) return nullptr;
    client = handles[0];
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    auto accepted = std::make_unique<CServerSocket>();
    if (accepted->AttachHandle(handles[1], kSocketNonBlocking) != kNetOk) {
      HangUp();
      return nullptr;
    }
    accepted->SetPeerAddress(peerAddress);
    return accepted;
  }

  size_t Write(const char* bytes, size_t count) {
    if (client < 0 || count == 0) return 0;
    const ssize_t written = send(client, bytes, count, MSG_NOSIGNAL);
    return written > 0 ? static_cast<size_t>(written) : 0;
  }

  std::string ReadAvailable() {
    std::string bytes;
    char buffer[65536];
    ssize_t count = 0;
    while (client >= 0 && (count = recv(client, buffer, sizeof buffer, 0)) > 0) {
      bytes.append(buffer, static_cast<size_t>(count));
    }
    return bytes;
  }

  bool IsOpen() const { return client >= 0; }

  void EndSending() {
    if (client >= 0) shutdown(client, SHUT_WR);
  }

  void HangUp() {
    if (client >= 0) close(client);
    client = -1;
  }

 private:
  int client = -1;
};

#endif  // SHARED_NET_SOCKET_TESTING_SOCKET_PAIR_PEER_H
