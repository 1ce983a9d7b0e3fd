// Test helper: tinyproxy as a CERN-style HTTP proxy on 127.0.0.1 that takes clients from
// 127.0.0.1 only and names itself "qzvproxy" in the Via header it adds.
//
// Interface: TinyproxyServer proxy; proxy.Start() -> true once it listens (Failure()
//   says why not); proxy.Port(); proxy.Address() ("127.0.0.1:port").
#ifndef SHARED_WEB_CLIENT_TESTING_TINYPROXY_SERVER_H
#define SHARED_WEB_CLIENT_TESTING_TINYPROXY_SERVER_H

#include <string>

#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr const char* kTinyproxyProgram = "/usr/bin/tinyproxy";

class TinyproxyServer {
 public:
  bool Start() {
    for (int attempt = 0; attempt < 5; attempt++) {
      port = FreeLoopbackPort();
      if (port == 0) continue;
      const std::string config = folder.Join("tinyproxy.conf");
      WriteTestFile(config, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\n"
                            "Allow 127.0.0.1\nMaxClients 16\nLogLevel Info\n"
                            "LogFile \"" + folder.Join("tinyproxy.log") + "\"\n"
                            "PidFile \"" + folder.Join("tinyproxy.pid") + "\"\n"
                            "ViaProxyName \"qzvproxy\"\n");
      if (process.Start({kTinyproxyProgram, "-d", "-c", config}, folder.Join("output.log"),
                        {{"127.0.0.1", port}})) {
        return true;
      }
      failure = process.Failure() + " " + ReadTestFile(folder.Join("tinyproxy.log"));
    }
    return false;
  }

  int Port() const { return port; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  const std::string& Failure() const { return failure; }

 private:
  ScopedTestFolder folder;
  PeerProcess process;
  int port = 0;
  std::string failure;
};

#endif  // SHARED_WEB_CLIENT_TESTING_TINYPROXY_SERVER_H
