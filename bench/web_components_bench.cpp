// A logged-in page of web components over loopback, driven by `wrk` with the session
// cookie: a page area (the interface's dispatch, the session found by its cookie, the
// components' posted state and rendering) with four components, two of them cached,
// side by side with lighttpd serving the same rendered page as a file in the same run,
// with one connection and with 32. Each side has a warm-up second before it is measured,
// and the side measured first alternates from row to row. The goal: within 2 times
// lighttpd.
//
// Run: web_components_bench ; WEB_COMPONENTS_BENCH_SECONDS (default 5) sets each wrk
// run. lighttpd listens on a free loopback port with a configuration in a temporary
// folder; nothing binds beyond 127.0.0.1.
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
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/testing/component_page_area.h"

namespace {

constexpr int kMostConnections = 32;

constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Components</title></head><body>
<?QZV_COMPONENTS_START?>
<?QZV_COMP_alpha?>
<?QZV_COMP_beta?>
<?QZV_COMP_gamma?>
<?QZV_COMP_delta?>
<?QZV_COMPONENTS_END?>
</body></html>)";

class CBenchWebInterface : public CHTTPInterface {
 public:
  explicit CBenchWebInterface(int32_t connections) : CHTTPInterface(connections, 0) {}

  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override {
    CWebRequestContext ctx(session, &request, nullptr);
    return HandleWebRequest(ctx, response, challenge);
  }
};

}  // namespace

int main() {
  const char* secondsText = getenv("WEB_COMPONENTS_BENCH_SECONDS");
  const int seconds = secondsText != nullptr && atoi(secondsText) > 0 ? atoi(secondsText) : 5;
  signal(SIGPIPE, SIG_IGN);

  ScopedTestFolder folder;
  ScopedCurrentFolder programFolder(folder.Path());
  std::filesystem::create_directories(folder.Join("www"));
  if (!programFolder.IsChanged()) {
    fprintf(stderr, "cannot use the scratch folder\n");
    return 1;
  }

  // Ours: a pool larger than wrk's connections, so none waits in the backlog.
  CBenchWebInterface server(kMostConnections + 8);
  CFakeUserLookup users;
  users.Add("dirk", "secret");
  server.SetUserLookup(&users);
  auto root = std::make_unique<CComponentPageArea>(&server, "root", kWebAccessLogin);
  if (!root->SetPage(kPage)) {
    fprintf(stderr, "the page does not parse\n");
    return 1;
  }
  root->SetCharsetName("utf-8");
  root->cached = {"alpha", "beta"};
  root->uncached = {"gamma", "delta"};
  server.SetRootArea(std::move(root));
  server.SetHost("127.0.0.1");
  server.SetPort(FreePort());
  server.SetTempFolder(folder.Join("temp/http/").c_str());
  // The shared rate limit is a setting of the running server, not part of what is
  // measured here.
  server.SetRateLimits(INT32_MAX, INT32_MAX);
  CWebSession* session =
      server.CreateSession(std::make_unique<CFakeUserAccount>("dirk", "secret"), "127.0.0.1");
  if (session == nullptr || server.StartListening() != 0) {
    fprintf(stderr, "our interface cannot listen\n");
    return 1;
  }
  const std::string cookie = std::string("Cookie: secureid=") + session->GetIdText().GetTextOrEmpty();
  auto loop = std::make_unique<CBenchServerLoop>(server);

  const std::string ours = "http://127.0.0.1:" + std::to_string(server.GetBoundPort()) + "/";
  // The same rendered page for lighttpd, as our server answers it.
  const std::string page = folder.Join("www/page.html");
  const std::string fetch = "curl -s -m 20 -o '" + page + "' -H '" + cookie + "' '" + ours + "'";
  if (system(fetch.c_str()) != 0 || std::filesystem::file_size(page) < 1000) {
    fprintf(stderr, "the page could not be fetched\n");
    return 1;
  }
  CBenchLighttpd lighttpd(folder.Path(), folder.Join("www"), "\".html\" => \"text/html\"");
  const bool lighttpdUp = lighttpd.IsUp();
  const std::string theirs = "http://127.0.0.1:" + std::to_string(lighttpd.Port()) + "/page.html";

  printf("wrk -d%ds, keep-alive, a logged-in page of four components (two cached, %ld bytes)\n",
         seconds, static_cast<long>(std::filesystem::file_size(page)));
  // The last column: how many times as long as lighttpd our page takes (goal: 2 at most).
  printf("%-16s %14s %12s %14s %12s %14s\n", "", "ours req/s", "ours p99", "lighttpd req/s",
         "lighttpd p99", "lighttpd/ours");
  int rowNumber = 0;
  for (const int connections : {1, kMostConnections}) {
    Figures a;
    Figures b;
    const auto measureOurs = [&] {
      WarmUp(ours, true, connections, cookie);
      a = RunWrk(ours, true, seconds, connections, cookie);
    };
    const auto measureTheirs = [&] {
      if (!lighttpdUp) return;
      WarmUp(theirs, true, connections, cookie);
      b = RunWrk(theirs, true, seconds, connections, cookie);
    };
    MeasureAlternating(rowNumber++, measureOurs, measureTheirs);
    const double ratio = a.requestsPerSecond > 0 ? b.requestsPerSecond / a.requestsPerSecond : 0;
    printf("%-16s %14.0f %12s %14.0f %12s %14.2f%s\n", ("-c" + std::to_string(connections)).c_str(),
           a.requestsPerSecond, a.p99.c_str(), b.requestsPerSecond, b.p99.c_str(), ratio,
           a.errors + b.errors > 0 ? "  (wrk saw errors)" : "");
    fflush(stdout);
  }

  loop.reset();
  server.SetUserLookup(nullptr);
  return 0;
}
