// A benchmark side run as a process of its own and timed as a whole process, and the
// median of the rounds: what the benchmarks that compare with a peer program share.
//
// Interface: RunTimedChild(arguments, workingFolder, timeoutMs) -> seconds, or -1 (with a
//   message) when the child failed: the caller then ends, through its own return, so
//   that the peers it started are stopped; MedianOf(values).
#ifndef BENCH_TIMED_CHILD_H
#define BENCH_TIMED_CHILD_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/platform/child_process.h"

inline double RunTimedChild(const std::vector<std::string>& arguments, const std::string& workingFolder,
                            int32_t timeoutMs) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  ChildSpawnOptions options;
  options.workingFolder = workingFolder.c_str();
  int error = 0;
  const auto start = std::chrono::steady_clock::now();
  const int pid = SpawnChild(argv.data(), options, &error);
  ChildExit ended;
  if (pid < 0 || !WaitChild(pid, timeoutMs, &ended) || !ended.exited || ended.code != 0) {
    std::string command;
    for (const std::string& argument : arguments) command += (command.empty() ? "" : " ") + argument;
    fprintf(stderr, "%s failed (exit %d, signal %d)\n", command.c_str(), ended.code, ended.signal);
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

#endif  // BENCH_TIMED_CHILD_H
