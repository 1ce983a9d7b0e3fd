// A main for Google Benchmark binaries whose sides must not share a process: each
// benchmark of the binary runs in a process of its own (the binary started again with a
// filter naming it alone), after a warm-up, and the whole set runs twice, the second
// time in the reverse order. What one side leaves in the allocator (memory glibc keeps
// or hands back, pages faulted in or not) then cannot speed up or slow down the other,
// and a run-order effect shows as a difference between the two rounds.
//
// Interface: QZV_ISOLATED_BENCHMARK_MAIN() in place of BENCHMARK_MAIN(). Arguments are
// passed to every child; --benchmark_filter narrows the set as usual.
#ifndef BENCH_ISOLATED_BENCH_MAIN_H
#define BENCH_ISOLATED_BENCH_MAIN_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/child_process.h"

inline constexpr char kIsolatedBenchChild[] = "QZV_BENCH_CHILD";
inline constexpr char kIsolatedBenchWarmUp[] = "--benchmark_min_warmup_time=0.5";
inline constexpr int32_t kIsolatedBenchTimeoutMs = 30 * 60 * 1000;

// A benchmark name as a whole-name regular expression.
inline std::string IsolatedBenchPattern(const std::string& name) {
  std::string pattern = "^";
  for (char c : name) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

inline int RunIsolatedChild(const std::vector<std::string>& arguments, std::string* output) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  ChildExit exit;
  int error = 0;
  if (output != nullptr) {
    RunChildCapturing(argv.data(), ChildSpawnOptions(), kIsolatedBenchTimeoutMs,
                      [output](ChildStream, const char* bytes, size_t count) {
                        output->append(bytes, count);
                      },
                      &exit, &error);
  } else {
    const int pid = SpawnChild(argv.data(), ChildSpawnOptions(), &error);
    if (pid > 0) WaitChild(pid, kIsolatedBenchTimeoutMs, &exit);
  }
  // A child ended by the time-out or a signal prints no result line of its own: say so,
  // or its benchmark silently goes missing from the run.
  if (exit.timedOut) {
    fprintf(stderr, "** %s: no result, ended after the %d minute time-out\n", arguments.back().c_str(),
            kIsolatedBenchTimeoutMs / 60000);
  } else if (!exit.exited && exit.signal != 0) {
    fprintf(stderr, "** %s: no result, ended by signal %d\n", arguments.back().c_str(), exit.signal);
  }
  return exit.exited ? exit.code : 1;
}

inline int RunBenchmarksIsolated(int argc, char** argv) {
  if (std::getenv(kIsolatedBenchChild) != nullptr) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  setenv(kIsolatedBenchChild, "1", 1);
  const std::string self = "/proc/self/exe";
  std::vector<std::string> passed;
  for (int index = 1; index < argc; index++) passed.push_back(argv[index]);

  std::vector<std::string> listing = {self, "--benchmark_list_tests=true"};
  listing.insert(listing.end(), passed.begin(), passed.end());
  std::string names;
  if (RunIsolatedChild(listing, &names) != 0) {
    fprintf(stderr, "the benchmarks could not be listed\n%s", names.c_str());
    return 1;
  }
  std::vector<std::string> benchmarks;
  std::istringstream lines(names);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) benchmarks.push_back(line);
  }
  int failures = 0;
  for (int round = 0; round < 2; round++) {
    printf("== round %d: %s order, one process per benchmark\n", round + 1,
           round == 0 ? "listed" : "reverse");
    fflush(stdout);
    for (size_t index = 0; index < benchmarks.size(); index++) {
      const std::string& name =
          round == 0 ? benchmarks[index] : benchmarks[benchmarks.size() - 1 - index];
      std::vector<std::string> run = {self, kIsolatedBenchWarmUp};
      run.insert(run.end(), passed.begin(), passed.end());
      run.push_back("--benchmark_filter=" + IsolatedBenchPattern(name));
      if (RunIsolatedChild(run, nullptr) != 0) failures++;
    }
  }
  return failures == 0 ? 0 : 1;
}

#define QZV_ISOLATED_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return RunBenchmarksIsolated(argc, argv); }

#endif  // BENCH_ISOLATED_BENCH_MAIN_H
