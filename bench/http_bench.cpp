// HTTP requests per second and 99th-percentile latency over loopback, driven by `wrk`:
// our HTTP server (one thread running the multiplexer cycle, as the main loop runs it)
// side by side with lighttpd in the same run, each serving
//   - a small answer: ours from a request handler (an XML status line, as an admin verb
//     answers), lighttpd a static file of the same bytes;
//   - a 100 KB static file, ours through WriteHTTPFileResponse;
// with keep-alive and with "Connection: close" (a new connection per request).
//
// Run: http_bench ; HTTP_BENCH_SECONDS (default 5) sets each wrk run, HTTP_BENCH_CONNECTIONS
// (default 32) wrk's connections over 2 threads; HTTP_BENCH_UNCAPPED=1 lifts our server's
// shared rate limit (1 GB/s by its setting), which the 100 KB runs reach; HTTP_BENCH_ROWS=text
// runs only the rows whose name contains text (e.g. "close" or "100 KB"); HTTP_BENCH_OURS_ONLY=1
// leaves lighttpd out (for profiling our server alone). lighttpd listens on a free loopback
// port with a configuration in a temporary folder; nothing binds beyond 127.0.0.1.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/child_process.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_file_response.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_server.h"

namespace {

constexpr char kSmallAnswer[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n<STATUS>RUNNING</STATUS>\r\n";
constexpr size_t kStaticBytes = 100 * 1024;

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

struct Figures {
  double requestsPerSecond = 0;
  std::string p99 = "?";
  long errors = 0;
};

// A loopback port nobody listens on right now.
int FreePort() {
  CSocket probe;
  if (probe.Create(kSocketAllOptions, kSocketStream) != kNetOk) return 0;
  if (probe.Bind("127.0.0.1", 0) != kNetOk) return 0;
  SocketAddress address;
  if (probe.GetLocalName(&address) != kNetOk) return 0;
  return SocketAddressPort(address);
}

bool WaitForPort(int port) {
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

Figures RunWrk(const std::string& url, bool keepAlive, int seconds, int connections) {
  std::vector<std::string> arguments = {"wrk", "-t2", "-c" + std::to_string(connections),
                                        "-d" + std::to_string(seconds) + "s", "--latency"};
  if (!keepAlive) {
    arguments.push_back("-H");
    arguments.push_back("Connection: close");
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

}  // namespace

int main() {
  const char* secondsText = getenv("HTTP_BENCH_SECONDS");
  const int seconds = secondsText != nullptr && atoi(secondsText) > 0 ? atoi(secondsText) : 5;
  const char* connectionsText = getenv("HTTP_BENCH_CONNECTIONS");
  const int connections =
      connectionsText != nullptr && atoi(connectionsText) > 0 ? atoi(connectionsText) : 32;
  signal(SIGPIPE, SIG_IGN);

  ScopedTestFolder folder;
  std::string bytes(kStaticBytes, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string staticPath = folder.Join("static.bin");
  if (!WriteTestFile(staticPath, bytes) || !WriteTestFile(folder.Join("small.xml"), kSmallAnswer)) {
    fprintf(stderr, "cannot write the files\n");
    return 1;
  }

  // Ours: a pool at least as large as wrk's connections, so none waits in the backlog.
  CBenchServer server(connections + 8, staticPath);
  server.SetHost("127.0.0.1");
  server.SetPort(FreePort());
  server.SetTempFolder(folder.Join("temp/http/").c_str());
  // The server's own setting shares 1 GB/s among its connections; set this to see what
  // the engine does without that cap.
  const char* uncapped = getenv("HTTP_BENCH_UNCAPPED");
  if (uncapped != nullptr && atoi(uncapped) != 0) server.SetRateLimits(INT32_MAX, INT32_MAX);
  if (server.StartListening() != 0) {
    fprintf(stderr, "our server cannot listen\n");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    auto set = std::make_unique<CSocketSet>();
    bool work = false;
    while (!stop.load()) {
      set->Clear();
      server.AddSockets(*set);
      set->Select(work ? 0 : 1);
      work = server.Poll(set.get()) != 0;
    }
  });

  // lighttpd: the same files, a temporary configuration, a free loopback port.
  const int lighttpdPort = FreePort();
  const std::string config = folder.Join("lighttpd.conf");
  std::ofstream(config) << "server.document-root = \"" << folder.Path() << "\"\n"
                        << "server.bind = \"127.0.0.1\"\nserver.port = " << lighttpdPort << "\n"
                        << "server.errorlog = \"" << folder.Join("lighttpd.err") << "\"\n"
                        << "server.max-keep-alive-requests = 100000\n"
                        << "mimetype.assign = (\".bin\" => \"application/octet-stream\", "
                           "\".xml\" => \"text/xml\")\n";
  const char* lighttpdArgv[] = {"lighttpd", "-D", "-f", config.c_str(), nullptr};
  int error = 0;
  const int lighttpd = SpawnChild(lighttpdArgv, ChildSpawnOptions(), &error);
  const bool lighttpdUp = lighttpd > 0 && WaitForPort(lighttpdPort);
  if (!lighttpdUp) fprintf(stderr, "lighttpd did not start (%d)\n", error);

  const std::string ours = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
  const std::string theirs = "http://127.0.0.1:" + std::to_string(lighttpdPort);
  struct Row {
    const char* what;
    std::string oursPath;
    std::string theirsPath;
    bool keepAlive;
  } rows[] = {
      {"small answer, keep-alive", "/service?action=GETSTATUS", "/small.xml", true},
      {"small answer, close", "/service?action=GETSTATUS", "/small.xml", false},
      {"100 KB file, keep-alive", "/static.bin", "/static.bin", true},
      {"100 KB file, close", "/static.bin", "/static.bin", false},
  };
  printf("wrk -t2 -c%d -d%ds on 127.0.0.1\n", connections, seconds);
  printf("%-26s %14s %12s %14s %12s\n", "", "ours req/s", "ours p99", "lighttpd req/s",
         "lighttpd p99");
  const char* rowFilter = getenv("HTTP_BENCH_ROWS");
  const char* oursOnlyText = getenv("HTTP_BENCH_OURS_ONLY");
  const bool oursOnly = oursOnlyText != nullptr && atoi(oursOnlyText) != 0;
  for (const Row& row : rows) {
    if (rowFilter != nullptr && strstr(row.what, rowFilter) == nullptr) continue;
    const Figures a = RunWrk(ours + row.oursPath, row.keepAlive, seconds, connections);
    Figures b;
    if (lighttpdUp && !oursOnly) b = RunWrk(theirs + row.theirsPath, row.keepAlive, seconds, connections);
    printf("%-26s %14.0f %12s %14.0f %12s%s\n", row.what, a.requestsPerSecond, a.p99.c_str(),
           b.requestsPerSecond, b.p99.c_str(), a.errors + b.errors > 0 ? "  (wrk saw errors)" : "");
    fflush(stdout);
  }

  stop = true;
  loop.join();
  if (lighttpd > 0) {
    kill(lighttpd, SIGTERM);
    ChildExit exit;
    WaitChild(lighttpd, 5000, &exit);
  }
  return 0;
}
