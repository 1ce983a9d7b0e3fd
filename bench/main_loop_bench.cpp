// The admin endpoint of the running mail server, through its main loop, against
// http_bench's server run by a loop of its own: `wrk` on GETSTATUS with 1, 32 and 256
// keep-alive connections, both sides in the same run. The program answers through
// everything a real request meets (the main loop's wait and passes, the periodic tick,
// the admin verbs); the goal is to stay within 20% of the bare server's requests per
// second. Both servers have the endpoint's pool of 16 connections, so the 32- and
// 256-connection rows measure the same queueing on both sides: the peers beyond 16 wait
// in the listen backlog (a busy keep-alive connection never sits idle long enough to give
// way), which wrk reports as time-outs.
//
// Each side warms up for a second before it is measured, and the side measured first
// alternates from row to row.
//
// Run: main_loop_bench ; MAIN_LOOP_BENCH_SECONDS (default 5) sets each wrk run.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/http_bench_support.h"
#include "shared/application/testing/program_under_test.h"

namespace {

constexpr int32_t kStartTimeoutMs = 20000;
// The admin endpoint's pool (CServiceServer).
constexpr int32_t kEndpointConnections = 16;
constexpr char kStatusPath[] = "/service?action=GETSTATUS";

}  // namespace

int main() {
  const char* secondsText = getenv("MAIN_LOOP_BENCH_SECONDS");
  const int seconds = secondsText != nullptr && atoi(secondsText) > 0 ? atoi(secondsText) : 5;
  signal(SIGPIPE, SIG_IGN);

  // The program without a password: loopback peers are served as they are.
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
  if (!program.IsReady() ||
      !WriteTestFile(program.Path("brindlowtarlen.cfg"), program.AdminSettings()) ||
      program.Start() <= 0 || !program.WaitForLog("Starting...", kStartTimeoutMs) ||
      !WaitForPort(program.AdminPort())) {
    fprintf(stderr, "the mail server did not start\n%s\n", program.LogText().c_str());
    return 1;
  }

  CBenchServer server(kEndpointConnections, "");
  server.SetHost("127.0.0.1");
  server.SetPort(FreePort());
  if (server.StartListening() != 0) {
    fprintf(stderr, "the bare server cannot listen\n");
    return 1;
  }
  auto loop = std::make_unique<CBenchServerLoop>(server);

  const std::string programUrl =
      "http://127.0.0.1:" + std::to_string(program.AdminPort()) + kStatusPath;
  const std::string bareUrl =
      "http://127.0.0.1:" + std::to_string(server.GetBoundPort()) + kStatusPath;
  printf("wrk -d%ds --latency on GETSTATUS, keep-alive, 127.0.0.1\n", seconds);
  printf("%-14s %16s %12s %16s %12s %8s\n", "", "program req/s", "program p99", "bare req/s",
         "bare p99", "ratio");
  int rowNumber = 0;
  for (const int connections : {1, 32, 256}) {
    Figures programFigures;
    Figures bareFigures;
    const auto measureProgram = [&] {
      WarmUp(programUrl, true, connections);
      programFigures = RunWrk(programUrl, true, seconds, connections);
    };
    const auto measureBare = [&] {
      WarmUp(bareUrl, true, connections);
      bareFigures = RunWrk(bareUrl, true, seconds, connections);
    };
    if (rowNumber++ % 2 == 0) {
      measureProgram();
      measureBare();
    } else {
      measureBare();
      measureProgram();
    }
    const double ratio = bareFigures.requestsPerSecond > 0
                             ? programFigures.requestsPerSecond / bareFigures.requestsPerSecond
                             : 0;
    printf("%-14s %16.0f %12s %16.0f %12s %7.0f%%%s\n",
           ("-c" + std::to_string(connections)).c_str(), programFigures.requestsPerSecond,
           programFigures.p99.c_str(), bareFigures.requestsPerSecond, bareFigures.p99.c_str(),
           ratio * 100, programFigures.errors + bareFigures.errors > 0 ? "  (wrk saw errors)" : "");
    fflush(stdout);
  }
  loop.reset();
  return 0;
}
