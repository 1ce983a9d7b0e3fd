// Static files of the web interface over loopback, driven by `wrk`: a cached 10 KB style
// sheet answered through the running interface (a CHTTPInterface with a "css" area whose
// folder holds the file, its multiplexer cycle on one thread as the main loop runs it),
// side by side with lighttpd serving the same file in the same run, with one connection
// and with 32. Each side has a warm-up second before it is measured, and the side
// measured first alternates from row to row. The goal: within 20% of lighttpd.
//
// Run: web_files_bench ; WEB_FILES_BENCH_SECONDS (default 5) sets each wrk run.
// lighttpd listens on a free loopback port with a configuration in a temporary folder;
// nothing binds beyond 127.0.0.1.
#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/http_bench_support.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/web_area.h"

namespace {

constexpr size_t kStyleSheetBytes = 10 * 1024;
constexpr int kMostConnections = 32;

std::string StyleSheet() {
  std::string text;
  for (int rule = 0; text.size() < kStyleSheetBytes; ++rule) {
    text += ".rule" + std::to_string(rule) + " { color: #" + std::to_string(100000 + rule) +
            "; margin: 0 " + std::to_string(rule % 9) + "px; }\n";
  }
  text.resize(kStyleSheetBytes);
  return text;
}

}  // namespace

int main() {
  const char* secondsText = getenv("WEB_FILES_BENCH_SECONDS");
  const int seconds = secondsText != nullptr && atoi(secondsText) > 0 ? atoi(secondsText) : 5;
  signal(SIGPIPE, SIG_IGN);

  ScopedTestFolder folder;
  ScopedCurrentFolder programFolder(folder.Path());
  std::filesystem::create_directories("webui/wwwroot/css");
  if (!programFolder.IsChanged() || !WriteTestFile("webui/wwwroot/css/bench.css", StyleSheet())) {
    fprintf(stderr, "cannot write the style sheet\n");
    return 1;
  }

  // Ours: a pool larger than wrk's connections, so none waits in the backlog.
  CBenchWebInterface server(kMostConnections + 8);
  auto root = std::make_unique<CWebArea>(&server, "root");
  root->SetAccessLevel(kWebAccessPublic);
  auto css = std::make_unique<CWebArea>(&server, "css");
  css->SetFolder("webui/wwwroot/css");
  root->AddSubArea(std::move(css));
  server.SetRootArea(std::move(root));
  server.SetHost("127.0.0.1");
  server.SetPort(FreePort());
  server.SetTempFolder(folder.Join("temp/http/").c_str());
  // The shared rate limit is a setting of the running server, not part of what is
  // measured here.
  server.SetRateLimits(INT32_MAX, INT32_MAX);
  if (server.StartListening() != 0) {
    fprintf(stderr, "our interface cannot listen\n");
    return 1;
  }
  auto loop = std::make_unique<CBenchServerLoop>(server);

  CBenchLighttpd lighttpd(folder.Path(), folder.Join("webui/wwwroot"),
                          "\".css\" => \"text/css\"");
  const bool lighttpdUp = lighttpd.IsUp();

  const std::string ours =
      "http://127.0.0.1:" + std::to_string(server.GetBoundPort()) + "/css/bench.css";
  const std::string theirs =
      "http://127.0.0.1:" + std::to_string(lighttpd.Port()) + "/css/bench.css";
  printf("wrk -d%ds, keep-alive, a cached 10 KB style sheet on 127.0.0.1\n", seconds);
  printf("%-16s %14s %12s %14s %12s %8s\n", "", "ours req/s", "ours p99", "lighttpd req/s",
         "lighttpd p99", "ratio");
  int rowNumber = 0;
  for (const int connections : {1, kMostConnections}) {
    Figures a;
    Figures b;
    const auto measureOurs = [&] {
      WarmUp(ours, true, connections);
      a = RunWrk(ours, true, seconds, connections);
    };
    const auto measureTheirs = [&] {
      if (!lighttpdUp) return;
      WarmUp(theirs, true, connections);
      b = RunWrk(theirs, true, seconds, connections);
    };
    MeasureAlternating(rowNumber++, measureOurs, measureTheirs);
    const double ratio = b.requestsPerSecond > 0 ? a.requestsPerSecond / b.requestsPerSecond : 0;
    printf("%-16s %14.0f %12s %14.0f %12s %8.2f%s\n", ("-c" + std::to_string(connections)).c_str(),
           a.requestsPerSecond, a.p99.c_str(), b.requestsPerSecond, b.p99.c_str(), ratio,
           a.errors + b.errors > 0 ? "  (wrk saw errors)" : "");
    fflush(stdout);
  }

  loop.reset();
  return 0;
}
