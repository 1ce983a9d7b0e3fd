// HTTP requests per second and 99th-percentile latency over loopback, driven by `wrk`:
// our HTTP server (one thread running the multiplexer cycle, as the main loop runs it)
// side by side with lighttpd in the same run, each serving
//   - a small answer: ours from a request handler (an XML status line, as an admin verb
//     answers), lighttpd a static file of the same bytes;
//   - a 100 KB static file, ours through WriteHTTPFileResponse;
// with keep-alive and with "Connection: close" (a new connection per request). Each side
// has a warm-up second before it is measured, and the side measured first alternates
// from row to row.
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_bench_support.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr size_t kStaticBytes = 100 * 1024;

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
  auto loop = std::make_unique<CBenchServerLoop>(server);

  // lighttpd: the same files, a temporary configuration, a free loopback port.
  CBenchLighttpd lighttpd(folder.Path(), folder.Path(),
                          "\".bin\" => \"application/octet-stream\", \".xml\" => \"text/xml\"");
  const bool lighttpdUp = lighttpd.IsUp();

  const std::string ours = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
  const std::string theirs = "http://127.0.0.1:" + std::to_string(lighttpd.Port());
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
  int rowNumber = 0;
  for (const Row& row : rows) {
    if (rowFilter != nullptr && strstr(row.what, rowFilter) == nullptr) continue;
    // Each side warms up first, and the side that runs first alternates from row to row,
    // so that neither always meets a cold machine or the other's leftovers.
    const bool theirsToo = lighttpdUp && !oursOnly;
    Figures a;
    Figures b;
    const auto measureOurs = [&] {
      WarmUp(ours + row.oursPath, row.keepAlive, connections);
      a = RunWrk(ours + row.oursPath, row.keepAlive, seconds, connections);
    };
    const auto measureTheirs = [&] {
      if (!theirsToo) return;
      WarmUp(theirs + row.theirsPath, row.keepAlive, connections);
      b = RunWrk(theirs + row.theirsPath, row.keepAlive, seconds, connections);
    };
    MeasureAlternating(rowNumber++, measureOurs, measureTheirs);
    printf("%-26s %14.0f %12s %14.0f %12s%s\n", row.what, a.requestsPerSecond, a.p99.c_str(),
           b.requestsPerSecond, b.p99.c_str(), a.errors + b.errors > 0 ? "  (wrk saw errors)" : "");
    fflush(stdout);
  }

  loop.reset();
  return 0;
}
