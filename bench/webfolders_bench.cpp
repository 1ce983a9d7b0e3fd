// Web Folders over WebDAV in requests per second, driven by `wrk` with Lua scripts over
// keep-alive connections: our Web Folders handler (on an HTTP server whose cycle runs on
// one thread, as the main loop runs it) side by side with lighttpd's mod_webdav serving
// the same folder in the same run:
//   - PUT of 64 KB files, cycling over 1,000 names;
//   - GET of 1,000 files of 64 KB, cycling over them;
//   - PROPFIND with "Depth: 1" of the folder that holds them.
// Each side has a warm-up second before it is measured, and the side measured first
// alternates from row to row.
//
// Run: webfolders_bench ; WEBFOLDERS_BENCH_SECONDS (default 5) sets each wrk run,
// WEBFOLDERS_BENCH_CONNECTIONS (default 16) wrk's connections over 2 threads. Both servers
// listen on free loopback ports; nothing binds beyond 127.0.0.1.
#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/http_bench_support.h"
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

constexpr int kFiles = 1000;
constexpr size_t kFileBytes = 64 * 1024;

// The server's own pages answer 404: every request of the run is the handler's.
class CBenchDAVServer : public CHTTPServer {
 public:
  explicit CBenchDAVServer(int32_t connections) : CHTTPServer("BenchDAV", connections, 0) {}
  int32_t HandleRequest(CWebSession*, CHTTPRequest& request, CSendBuffer& response, int32_t&) override {
    WriteHTTPResponseHeader(response, 404, nullptr, 0, -1, nullptr, 0, 0, nullptr, request.GetMinorVersion(), 0);
    return 404;
  }
};

// A Lua script for wrk: requests cycle over the 1,000 names of a prefix.
std::string CyclingScript(const char* method, const char* prefix, bool withBody) {
  std::string script = "local counter = 0\n";
  if (withBody) script += "local body = string.rep(\"p\", " + std::to_string(kFileBytes) + ")\n";
  script += "request = function()\n  counter = counter % " + std::to_string(kFiles) +
            " + 1\n  return wrk.format(\"" + method + "\", string.format(\"/dav/" + prefix + "%04d.bin\", counter), nil, " +
            (withBody ? "body" : "nil") + ")\nend\n";
  return script;
}

}  // namespace

int main() {
  const char* secondsText = getenv("WEBFOLDERS_BENCH_SECONDS");
  const int seconds = secondsText != nullptr && atoi(secondsText) > 0 ? atoi(secondsText) : 5;
  const char* connectionsText = getenv("WEBFOLDERS_BENCH_CONNECTIONS");
  const int connections = connectionsText != nullptr && atoi(connectionsText) > 0 ? atoi(connectionsText) : 16;
  signal(SIGPIPE, SIG_IGN);

  ScopedTestFolder folder;
  const std::string share = folder.Join("dav");
  std::filesystem::create_directories(share);
  std::filesystem::create_directories(folder.Join("definitions"));
  std::string bytes(kFileBytes, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  for (int n = 1; n <= kFiles; ++n) {
    char name[32];
    snprintf(name, sizeof(name), "/file%04d.bin", n);
    if (!WriteTestFile(share + name, bytes)) {
      fprintf(stderr, "cannot write the files\n");
      return 1;
    }
  }
  struct Script {
    const char* name;
    std::string text;
  } scripts[] = {
      {"put.lua", CyclingScript("PUT", "put", true)},
      {"get.lua", CyclingScript("GET", "file", false)},
      {"propfind.lua", "request = function()\n  return wrk.format(\"PROPFIND\", \"/dav/\", {[\"Depth\"] = \"1\"}, nil)\nend\n"},
  };
  for (const Script& script : scripts) std::ofstream(folder.Join(script.name)) << script.text;

  // Ours: the Web Folders handler with one folder, open to anonymous clients, no quota.
  CBenchDAVServer server(connections + 8);
  server.SetHost("127.0.0.1");
  server.SetPort(FreePort());
  server.SetTempFolder(folder.Join("temp/http/").c_str());
  server.SetRateLimits(INT32_MAX, INT32_MAX);
  auto owned = std::make_unique<CWebFolderDAVServer>(&server);
  CWebFolderDAVServer* handler = owned.get();
  handler->authRequired = 0;
  handler->LoadAllFolders(0, folder.Join("definitions").c_str());
  CWebFolder* published = nullptr;
  handler->CreateFolder("dav", share.c_str(), "/dav", &published, false);
  published->login = 0;
  published->quota = 0;
  server.AddURLHandler(std::move(owned));
  if (server.StartListening() != 0) {
    fprintf(stderr, "our server cannot listen\n");
    return 1;
  }
  auto loop = std::make_unique<CBenchServerLoop>(server);

  CBenchLighttpd lighttpd(folder.Path(), folder.Path(), "\".bin\" => \"application/octet-stream\"",
                          "server.modules += (\"mod_webdav\")\nwebdav.activate = \"enable\"\n"
                          "webdav.is-readonly = \"disable\"\n");
  const bool lighttpdUp = lighttpd.IsUp();
  const std::string ours = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
  const std::string theirs = "http://127.0.0.1:" + std::to_string(lighttpd.Port());

  printf("wrk -t2 -c%d -d%ds on 127.0.0.1, keep-alive, %d files of %zu KB\n", connections, seconds, kFiles,
         kFileBytes / 1024);
  printf("%-22s %14s %12s %14s %12s %8s\n", "", "ours req/s", "ours p99", "lighttpd req/s", "lighttpd p99", "ratio");
  int rowNumber = 0;
  for (const Script& script : scripts) {
    const std::string path = folder.Join(script.name);
    Figures a;
    Figures b;
    const auto measureOurs = [&] {
      WarmUp(ours + "/dav/", true, connections, "", path);
      a = RunWrk(ours + "/dav/", true, seconds, connections, "", path);
    };
    const auto measureTheirs = [&] {
      if (!lighttpdUp) return;
      WarmUp(theirs + "/dav/", true, connections, "", path);
      b = RunWrk(theirs + "/dav/", true, seconds, connections, "", path);
    };
    MeasureAlternating(rowNumber++, measureOurs, measureTheirs);
    printf("%-22s %14.0f %12s %14.0f %12s %8.2f%s\n", script.name, a.requestsPerSecond, a.p99.c_str(),
           b.requestsPerSecond, b.p99.c_str(), b.requestsPerSecond > 0 ? a.requestsPerSecond / b.requestsPerSecond : 0.0,
           a.errors + b.errors > 0 ? "  (wrk saw errors)" : "");
    fflush(stdout);
  }
  loop.reset();
  return 0;
}
