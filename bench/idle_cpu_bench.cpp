// How much processor time the mail server uses while it idles: the program is started in
// a program folder of its own and, once its main loop runs and a settling second has
// passed, the time its threads ran (the scheduler's count, /proc/<pid>/task/*/schedstat) is
// read at the start and the end of an idle window. Reported: the processor seconds the
// program would use in one minute of idling ("cpu_s_per_idle_min") and the share of one
// processor that is ("cpu_percent"), and the main loop thread's own figure
// ("loop_s_per_idle_min"). An idle main loop waits in its one-second network wait, so
// all should stay near zero.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "shared/application/testing/program_under_test.h"

namespace {

constexpr int kSettleSeconds = 1;
constexpr int kIdleSeconds = 20;
constexpr int32_t kStartTimeoutMs = 20000;

// The process's user + system time in seconds from /proc/<pid>/stat (clock ticks);
// negative when it cannot be read.
double ProcessCpuSecondsFromStat(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return -1;
  // The command name (field 2) is in parentheses and may hold blanks: fields are counted
  // after its closing parenthesis, which holds field 3 onward.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long userTicks = 0;
  unsigned long long systemTicks = 0;
  for (int number = 3; number <= 15 && fields >> field; number++) {
    if (number == 14) userTicks = std::stoull(field);
    if (number == 15) systemTicks = std::stoull(field);
  }
  return static_cast<double>(userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The time the process's threads have run, in seconds, to the nanosecond (the
// scheduler's own count, /proc/<pid>/task/*/schedstat); the clock-tick figure of
// /proc/<pid>/stat where the scheduler statistics are not there.
// With mainThreadOnly, the main thread alone (the one that runs the main loop when the
// program runs in the foreground), so that the loop's share can be told from the
// worker threads'.
double ProcessCpuSeconds(int pid, bool mainThreadOnly = false) {
  std::error_code error;
  const std::filesystem::path tasks("/proc/" + std::to_string(pid) + "/task");
  unsigned long long nanoseconds = 0;
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    if (mainThreadOnly && task.path().filename() != std::to_string(pid)) continue;
    std::ifstream file(task.path() / "schedstat");
    unsigned long long running = 0;
    if (file >> running) {
      nanoseconds += running;
      found = true;
    }
  }
  if (!found) return mainThreadOnly ? -1 : ProcessCpuSecondsFromStat(pid);
  return static_cast<double>(nanoseconds) / 1e9;
}

void BM_MailServerIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
    if (!program.IsReady() || program.Start() <= 0 ||
        !program.WaitForLog("Starting...", kStartTimeoutMs)) {
      state.SkipWithError("the program did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    const double before = ProcessCpuSeconds(program.Pid());
    const double loopBefore = ProcessCpuSeconds(program.Pid(), true);
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double after = ProcessCpuSeconds(program.Pid());
    const double loopAfter = ProcessCpuSeconds(program.Pid(), true);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    program.Signal(SIGTERM);
    ChildExit exit;
    program.WaitForExit(&exit, kStartTimeoutMs);
    if (before < 0 || after < 0) {
      state.SkipWithError("the program's processor time could not be read");
      return;
    }
    const double used = after - before;
    state.counters["cpu_s_per_idle_min"] = used / elapsed * 60.0;
    state.counters["cpu_percent"] = used / elapsed * 100.0;
    state.counters["idle_window_s"] = elapsed;
    std::printf("idle mail server: %.4f processor seconds in %.1f s of idling = %.4f s per "
                "minute (%.4f%% of one processor)\n",
                used, elapsed, used / elapsed * 60.0, used / elapsed * 100.0);
    if (loopBefore >= 0 && loopAfter >= 0) {
      state.counters["loop_s_per_idle_min"] = (loopAfter - loopBefore) / elapsed * 60.0;
      std::printf("of which the main loop's thread: %.4f s per minute\n",
                  (loopAfter - loopBefore) / elapsed * 60.0);
    }
  }
}

BENCHMARK(BM_MailServerIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
