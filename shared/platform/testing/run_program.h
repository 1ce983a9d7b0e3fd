// Test helper: runs a program (an outside oracle such as python3 or xmllint) to its end
// and hands back its exit code and both output streams.
//
// Interface: RunProgram({"python3", "-c", script, argument}, timeoutMs, environment) ->
// ProgramRun with exitCode (-1 when it did not exit normally), output and errors; the
// environment (null-terminated "NAME=value" list) is the caller's own when null. Standard
// input is /dev/null; nothing goes through a shell.
#ifndef SHARED_PLATFORM_TESTING_RUN_PROGRAM_H
#define SHARED_PLATFORM_TESTING_RUN_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/platform/child_process.h"

struct ProgramRun {
  int32_t exitCode = -1;
  std::string output;
  std::string errors;
};

inline ProgramRun RunProgram(const std::vector<std::string>& arguments,
                             int32_t timeoutMs = 300000,
                             const char* const* environment = nullptr) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  ProgramRun result;
  ChildExit exit;
  int error = 0;
  ChildSpawnOptions options;
  options.environment = environment;
  RunChildCapturing(
      argv.data(), options, timeoutMs,
      [&](ChildStream stream, const char* bytes, size_t count) {
        (stream == ChildStream::kOutput ? result.output : result.errors).append(bytes, count);
      },
      &exit, &error);
  if (exit.exited) result.exitCode = exit.code;
  return result;
}

#endif  // SHARED_PLATFORM_TESTING_RUN_PROGRAM_H
