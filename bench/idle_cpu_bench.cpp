// How much processor time the mail server uses while it idles: the program is started in
// a program folder of its own, left idle for five seconds after its start line, stopped,
// and the processor seconds of the child (user + system, from getrusage once it has been
// reaped) are reported. An idle main loop waits in its one-second network wait, so the
// figure should stay near zero.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "shared/app/application/testing/program_under_test.h"

namespace {

constexpr int kIdleSeconds = 5;

double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_MailServerIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
    if (!program.IsReady() || program.Start() <= 0 ||
        !program.WaitForLog("Starting...", 20000)) {
      state.SkipWithError("the program did not start");
      return;
    }
    const double before = ChildCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    program.Signal(SIGTERM);
    ChildExit exit;
    program.WaitForExit(&exit, 20000);
    state.counters["cpu_seconds_total"] = ChildCpuSeconds() - before;
    state.counters["idle_seconds"] = kIdleSeconds;
  }
}

BENCHMARK(BM_MailServerIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
