// Test helper: a DNS server on loopback whose answers the test scripts, for replies that
// a real server never sends (forged IDs, other source ports, compression loops,
// truncation on demand, referrals).
//
// Interface:
//   ScriptedDNSServer server(handler);
//   Start(address = "127.0.0.1", port = 0, withTCP = true)  binds UDP (and a TCP
//       listener on the same port) and starts the serving thread; with port 0 a port free
//       for both is chosen; false when the port is taken;
//   Port(), UDPQueries(), TCPQueries(), Questions() (the names asked, in order);
//   in the handler: Reply(bytes) answers over the transport the query came on (with the
//       length prefix on TCP), ReplyRaw(bytes) writes bytes unframed on the TCP connection,
//       ReplyFromOtherPort(bytes) sends a UDP datagram from a second socket.
// The handler runs on the serving thread: handler(server, query bytes, overTCP).
//
// Raw BSD sockets are used here on purpose: the server must send to a client address
// (sendto), which the library's socket layer never needs.
#ifndef SHARED_NET_DNS_TESTING_SCRIPTED_DNS_SERVER_H
#define SHARED_NET_DNS_TESTING_SCRIPTED_DNS_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/dns/testing/dns_test_messages.h"

class ScriptedDNSServer {
 public:
  using Handler = std::function<void(ScriptedDNSServer&, const std::string&, bool)>;

  explicit ScriptedDNSServer(Handler queryHandler) : handler(std::move(queryHandler)) {}
  ~ScriptedDNSServer() {
    running = false;
    if (thread.joinable()) thread.join();
    CloseSockets();
  }

  bool Start(const char* address = "127.0.0.1", int wantedPort = 0, bool withTCP = true) {
    // A port the kernel picks for UDP may still be held on the TCP side (another
    // program's connection, or one of ours in TIME_WAIT): then another port is tried.
    const int attempts = wantedPort == 0 ? 20 : 1;
    for (int attempt = 0; attempt < attempts; attempt++) {
      if (Bind(address, wantedPort, withTCP)) {
        running = true;
        thread = std::thread([this] { Serve(); });
        return true;
      }
      CloseSockets();
    }
    return false;
  }

  int Port() const { return port; }
  int UDPQueries() const { return udpQueries.load(); }
  int TCPQueries() const { return tcpQueries.load(); }
  std::vector<std::string> Questions() {
    std::lock_guard<std::mutex> guard(lock);
    return questions;
  }

  void Reply(const std::string& bytes) {
    if (currentConnection >= 0) {
      const std::string framed = WireUInt16(static_cast<uint16_t>(bytes.size())) + bytes;
      [[maybe_unused]] ssize_t sent = send(currentConnection, framed.data(), framed.size(),
                                           MSG_NOSIGNAL);
      return;
    }
    sendto(udp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
           sizeof client);
  }

  // Bytes as they are on the TCP connection (no length prefix added).
  void ReplyRaw(const std::string& bytes) {
    if (currentConnection < 0) return;
    [[maybe_unused]] ssize_t sent = send(currentConnection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  void ReplyFromOtherPort(const std::string& bytes) {
    sendto(otherUdp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
           sizeof client);
  }

 private:
  void Record(const std::string& query) {
    std::lock_guard<std::mutex> guard(lock);
    questions.push_back(ReadTestQuestion(query).name);
  }

  bool Bind(const char* address, int wantedPort, bool withTCP) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(wantedPort));
    inet_pton(AF_INET, address, &local.sin_addr);
    udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    socklen_t size = sizeof local;
    getsockname(udp, reinterpret_cast<sockaddr*>(&local), &size);
    port = ntohs(local.sin_port);
    if (withTCP) {
      tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      if (tcp < 0 || bind(tcp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
          listen(tcp, 16) != 0) {
        return false;
      }
    }
    otherUdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in other = local;
    other.sin_port = 0;
    return otherUdp >= 0 && bind(otherUdp, reinterpret_cast<sockaddr*>(&other), sizeof other) == 0;
  }

  void CloseSockets() {
    for (int* descriptor : {&udp, &tcp, &otherUdp}) {
      if (*descriptor >= 0) close(*descriptor);
      *descriptor = -1;
    }
  }

  void ServeDatagram() {
    char buffer[65536];
    socklen_t size = sizeof client;
    const ssize_t got =
        recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &size);
    if (got <= 0) return;
    const std::string query(buffer, static_cast<size_t>(got));
    udpQueries++;
    Record(query);
    currentConnection = -1;
    handler(*this, query, false);
  }

  // Reads exactly count bytes from a blocking connection; false when it closes first.
  static bool ReadExactly(int descriptor, char* buffer, size_t count) {
    size_t have = 0;
    while (have < count) {
      const ssize_t got = recv(descriptor, buffer + have, count - have, 0);
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }

  void ServeConnection() {
    const int connection = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    timeval limit{2, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char prefix[2];
    if (ReadExactly(connection, prefix, 2)) {
      const size_t length = (static_cast<uint8_t>(prefix[0]) << 8) | static_cast<uint8_t>(prefix[1]);
      std::string query(length, '\0');
      if (ReadExactly(connection, query.data(), length)) {
        tcpQueries++;
        Record(query);
        currentConnection = connection;
        handler(*this, query, true);
        currentConnection = -1;
      }
    }
    close(connection);
  }

  void Serve() {
    while (running) {
      pollfd entries[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
      if (poll(entries, tcp >= 0 ? 2 : 1, 50) <= 0) continue;
      if (entries[0].revents & POLLIN) ServeDatagram();
      if (tcp >= 0 && (entries[1].revents & POLLIN)) ServeConnection();
    }
  }

  Handler handler;
  int udp = -1;
  int tcp = -1;
  int otherUdp = -1;
  int port = 0;
  int currentConnection = -1;
  sockaddr_in client{};
  std::atomic<bool> running{false};
  std::atomic<int> udpQueries{0};
  std::atomic<int> tcpQueries{0};
  std::mutex lock;
  std::vector<std::string> questions;
  std::thread thread;
};

#endif  // SHARED_NET_DNS_TESTING_SCRIPTED_DNS_SERVER_H
