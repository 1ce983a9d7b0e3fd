// Test helper: a real DNS server (dnsmasq) on 127.0.0.1 at a free port, serving the
// records the test gives as dnsmasq options, and dig to read the same records
// independently.
//
// Interface:
//   DnsmasqServer server;  Start({"--mx-host=...", "--txt-record=...", ...}) -> true when
//       it answers on UDP and TCP (Failure() says why not); Port(); Dig(name, type) ->
//       dig's "+short" lines;
//   IsDnsmasqInstalled().
// The server is authoritative for "example.test" (names it does not know there answer
// NXDOMAIN), forwards nothing, reads no hosts file and stops with the object.
#ifndef SHARED_NET_DNS_TESTING_DNSMASQ_SERVER_H
#define SHARED_NET_DNS_TESTING_DNSMASQ_SERVER_H

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_child_lifetime.h"

inline constexpr const char* kDnsmasqProgram = "/usr/sbin/dnsmasq";

inline bool IsDnsmasqInstalled() { return IsExecutableFile(kDnsmasqProgram); }

class DnsmasqServer {
 public:
  ~DnsmasqServer() { Stop(); }

  bool Start(const std::vector<std::string>& records) {
    for (int attempt = 0; attempt < 5; attempt++) {
      port = FreeStreamAndDatagramPort();
      if (port == 0) {
        failure = "no free port";
      } else if (!Launch(records)) {
        failure = "dnsmasq could not be started (error " + std::to_string(spawnError) + ")";
      } else if (AwaitReady()) {
        failure.clear();
        return true;
      } else {
        failure = "dnsmasq did not answer on port " + std::to_string(port);
      }
      Stop();
    }
    return false;
  }

  // Why the last Start failed, for the test's skip message.
  const std::string& Failure() const { return failure; }

  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    ChildExit exit;
    WaitChild(pid, 3000, &exit);
    pid = -1;
  }

  int Port() const { return port; }

  std::string Dig(const std::string& name, const std::string& type) const {
    return RunCommand("dig @127.0.0.1 -p " + std::to_string(port) + " +short +tries=1 +time=2 " +
                      name + " " + type);
  }

 private:
  bool Launch(const std::vector<std::string>& records) {
    std::vector<std::string> arguments = {kDnsmasqProgram,
                                          "--port=" + std::to_string(port),
                                          "--listen-address=127.0.0.1",
                                          "--bind-interfaces",
                                          "--no-resolv",
                                          "--no-hosts",
                                          "--keep-in-foreground",
                                          "--conf-file=/dev/null",
                                          "--pid-file=",
                                          "--local=/example.test/"};
    arguments.insert(arguments.end(), records.begin(), records.end());
    const std::vector<std::string> command = EndingWithTestBinary(arguments);
    std::vector<const char*> argv;
    for (const std::string& argument : command) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    pid = SpawnChild(argv.data(), ChildSpawnOptions(), &spawnError);
    return pid > 0;
  }

  // Ready once its TCP listener takes a connection (it opens UDP first); a loaded machine
  // may take seconds to start it. A dnsmasq that exited (its port was taken after all) is
  // given up at once, so another port is tried.
  bool AwaitReady() { return AwaitChildListening(&pid, "127.0.0.1", port, 1500, 20); }

  int port = 0;
  int pid = -1;
  int spawnError = 0;
  std::string failure;
};

#endif  // SHARED_NET_DNS_TESTING_DNSMASQ_SERVER_H
