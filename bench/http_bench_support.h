// What the HTTP benchmarks share: our HTTP server as http_bench measures it (a request
// handler answering an admin-style status line, or a static file), a thread that runs its
// multiplexer cycle as the main loop would, and the `wrk` runner with its figures.
//
// Interface:
//   CBenchServer(connections, staticPath)  "/static.bin" is the file, anything else the
//       small answer.
//   CBenchWebInterface(connections)  the web interface as the web UI runs it: every
//       request goes down its area tree.
//   CBenchServerLoop(server)  runs any HTTP server's cycle on a thread of its own until
//       destroyed.
//   FreePort(), WaitForPort(port);
//   RunWrk(url, keepAlive, seconds, connections, header, script) -> Figures (requests
//       per second, p99, whether wrk saw errors); wrk runs min(2, connections) threads,
//       sends the header line with every request when one is given and runs the Lua
//       script file (its requests) when one is given.
//   WarmUp(url, connections, header): one second of the same load, not measured, so that caches,
//       the allocator's pools and the sockets are in their steady state first;
//   CBenchLighttpd(scratchFolder, documentRoot, mimeAssign, extraConfig)  lighttpd
//       serving the folder on a free loopback port until destroyed, its configuration and
//       error log in scratchFolder (which ends with '/'), the mimetype.assign list as
//       given and the extra configuration lines behind it; IsUp(), Port();
//   MeasureAlternating(row, ours, theirs)  runs both measurements, ours first in even
//       rows and theirs first in odd ones, so that neither side always meets a cold
//       machine or the other's leftovers.
#ifndef BENCH_HTTP_BENCH_SUPPORT_H
#define BENCH_HTTP_BENCH_SUPPORT_H

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/child_process.h"
#include "shared/platform/net_socket.h"
#include "shared/web/http/http_file_response.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_server.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/web_area.h"

constexpr char kSmallAnswer[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<STATUS>RUNNING</STATUS>\r\n";

class CBenchServer : public CHTTPServer {
 public:
  CBenchServer(int32_t connections, std::string file)
      : CHTTPServer("BenchHTTP", connections, 0), staticPath(std::move(file)) {}

  int32_t HandleRequest(CWebSession*, CHTTPRequest& request, CSendBuffer& response,
                        int32_t&) override {
    const int32_t minor = request.GetMinorVersion();
    if (strcmp(request.GetPath().GetTextOrEmpty(), "/static.bin") == 0) {
      return WriteHTTPFileResponse(response, request, staticPath.c_str(),
                                   "application/octet-stream", 1, minor, 0);
    }
    const int32_t length = static_cast<int32_t>(strlen(kSmallAnswer));
    WriteHTTPResponseHeader(response, 200, nullptr, length, -1, "text/xml", 0, 0, nullptr, minor, 0);
    response.AppendBytes(length, kSmallAnswer);
    return 200;
  }

 private:
  std::string staticPath;
};

// The concrete interface: every request goes down its area tree, as the web UI's does.
class CBenchWebInterface : public CHTTPInterface {
 public:
  explicit CBenchWebInterface(int32_t connections) : CHTTPInterface(connections, 0) {}

  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override {
    CWebRequestContext ctx(session, &request, nullptr);
    return HandleWebRequest(ctx, response, challenge);
  }
};

// The server's multiplexer cycle on a thread: wait (not at all after a pass with work),
// then serve what is ready.
class CBenchServerLoop {
 public:
  explicit CBenchServerLoop(CHTTPServer& server)
      : thread([this, &server] {
          auto set = std::make_unique<CSocketSet>();
          bool work = false;
          while (!stop.load()) {
            set->Clear();
            server.AddSockets(*set);
            set->Select(work ? 0 : 1);
            work = server.Poll(set.get()) != 0;
          }
        }) {}
  ~CBenchServerLoop() {
    stop = true;
    thread.join();
  }

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct Figures {
  double requestsPerSecond = 0;
  std::string p99 = "?";
  long errors = 0;
};

// A loopback port nobody listens on right now.
inline int FreePort() {
  CSocket probe;
  if (probe.Create(kSocketAllOptions, kSocketStream) != kNetOk) return 0;
  if (probe.Bind("127.0.0.1", 0) != kNetOk) return 0;
  SocketAddress address;
  if (probe.GetLocalName(&address) != kNetOk) return 0;
  return SocketAddressPort(address);
}

inline bool WaitForPort(int port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    CSocket client;
    if (client.Create(0, kSocketStream) == kNetOk &&
        client.Connect("127.0.0.1", port, 1) == kNetOk) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline Figures RunWrk(const std::string& url, bool keepAlive, int seconds, int connections,
                      const std::string& header = "", const std::string& script = "") {
  const int threads = connections < 2 ? 1 : 2;
  std::vector<std::string> arguments = {"wrk", "-t" + std::to_string(threads),
                                        "-c" + std::to_string(connections),
                                        "-d" + std::to_string(seconds) + "s", "--latency"};
  if (!keepAlive) {
    arguments.push_back("-H");
    arguments.push_back("Connection: close");
  }
  if (!header.empty()) {
    arguments.push_back("-H");
    arguments.push_back(header);
  }
  if (!script.empty()) {
    arguments.push_back("-s");
    arguments.push_back(script);
  }
  arguments.push_back(url);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::string output;
  ChildExit exit;
  int error = 0;
  RunChildCapturing(argv.data(), ChildSpawnOptions(), (seconds + 30) * 1000,
                    [&output](ChildStream, const char* bytes, size_t count) {
                      output.append(bytes, count);
                    },
                    &exit, &error);
  Figures figures;
  const size_t rate = output.find("Requests/sec:");
  if (rate != std::string::npos) figures.requestsPerSecond = atof(output.c_str() + rate + 13);
  const size_t p99 = output.find("     99%");
  if (p99 != std::string::npos) {
    size_t start = output.find_first_not_of(' ', p99 + 8);
    figures.p99 = output.substr(start, output.find('\n', start) - start);
  }
  for (const char* kind : {"Non-2xx or 3xx responses:", "Socket errors:"}) {
    const size_t at = output.find(kind);
    if (at != std::string::npos) ++figures.errors;
  }
  if (figures.requestsPerSecond == 0) fprintf(stderr, "wrk said:\n%s\n", output.c_str());
  return figures;
}

inline void WarmUp(const std::string& url, bool keepAlive, int connections,
                   const std::string& header = "", const std::string& script = "") {
  RunWrk(url, keepAlive, 1, connections, header, script);
}

class CBenchLighttpd {
 public:
  CBenchLighttpd(const std::string& scratchFolder, const std::string& documentRoot,
                 const std::string& mimeAssign, const std::string& extraConfig = "")
      : port(FreePort()) {
    const std::string config = scratchFolder + "lighttpd.conf";
    std::ofstream(config) << "server.document-root = \"" << documentRoot << "\"\n"
                          << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
                          << "server.errorlog = \"" << scratchFolder << "lighttpd.err\"\n"
                          << "server.max-keep-alive-requests = 100000\n"
                          << "mimetype.assign = (" << mimeAssign << ")\n"
                          << extraConfig;
    const char* argv[] = {"lighttpd", "-D", "-f", config.c_str(), nullptr};
    int error = 0;
    pid = SpawnChild(argv, ChildSpawnOptions(), &error);
    up = pid > 0 && WaitForPort(port);
    if (!up) fprintf(stderr, "lighttpd did not start (%d)\n", error);
  }
  ~CBenchLighttpd() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    ChildExit exit;
    WaitChild(pid, 5000, &exit);
  }
  CBenchLighttpd(const CBenchLighttpd&) = delete;
  CBenchLighttpd& operator=(const CBenchLighttpd&) = delete;

  bool IsUp() const { return up; }
  int Port() const { return port; }

 private:
  int port;
  int pid = 0;
  bool up = false;
};

inline void MeasureAlternating(int row, const std::function<void()>& ours,
                               const std::function<void()>& theirs) {
  if (row % 2 == 0) {
    ours();
    theirs();
  } else {
    theirs();
    ours();
  }
}

#endif  // BENCH_HTTP_BENCH_SUPPORT_H
