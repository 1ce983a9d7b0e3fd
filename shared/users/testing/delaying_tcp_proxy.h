// Test helper: a TCP proxy on 127.0.0.1 in front of a loopback server that holds back
// what the server sends: each piece is passed on only after a delay, or never (a server
// that has stopped answering). The client's bytes go through at once.
//
// Interface: DelayingTcpProxy proxy(targetPort, delayMs) (delayMs < 0: never answer);
//   proxy.Start() -> true once it listens; Port(); HoldAnswers(on): while on, nothing the
//   server sends is read or passed on (it waits in the connection) until it is turned off.
//   Stops with the object.
#ifndef SHARED_USERS_TESTING_DELAYING_TCP_PROXY_H
#define SHARED_USERS_TESTING_DELAYING_TCP_PROXY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class DelayingTcpProxy {
 public:
  DelayingTcpProxy(int targetPort, int delayMs) : targetPort(targetPort), delayMs(delayMs) {}
  ~DelayingTcpProxy() {
    stopping = true;
    if (acceptor.joinable()) acceptor.join();
    for (std::thread& thread : relays) thread.join();
    if (listener >= 0) close(listener);
  }
  DelayingTcpProxy(const DelayingTcpProxy&) = delete;
  DelayingTcpProxy& operator=(const DelayingTcpProxy&) = delete;

  bool Start() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { AcceptLoop(); });
    return true;
  }

  int Port() const { return port; }
  void HoldAnswers(bool on) { holding = on; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void AcceptLoop() {
    while (!stopping) {
      pollfd watch{listener, POLLIN, 0};
      if (poll(&watch, 1, 50) <= 0) continue;
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target = Loopback(targetPort);
      if (server < 0 ||
          connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        close(client);
        if (server >= 0) close(server);
        continue;
      }
      relays.emplace_back([this, client, server] { Relay(client, server); });
    }
  }

  // One connection: client bytes go on at once, server bytes after the delay (or never).
  void Relay(int client, int server) {
    char buffer[16384];
    while (!stopping) {
      pollfd watch[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(watch, holding ? 1 : 2, 50) <= 0) continue;
      if (watch[0].revents != 0) {
        const ssize_t count = read(client, buffer, sizeof(buffer));
        if (count <= 0 || write(server, buffer, static_cast<size_t>(count)) != count) break;
      }
      if (!holding && watch[1].revents != 0) {
        const ssize_t count = read(server, buffer, sizeof(buffer));
        if (count <= 0) break;
        if (delayMs < 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (write(client, buffer, static_cast<size_t>(count)) != count) break;
      }
    }
    close(client);
    close(server);
  }

  const int targetPort;
  const int delayMs;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> holding{false};
  std::thread acceptor;
  // Filled by the acceptor only; the destructor joins the acceptor before these.
  std::vector<std::thread> relays;
};

#endif  // SHARED_USERS_TESTING_DELAYING_TCP_PROXY_H
