// SleepMs, SpawnProgram and GetTestDataBase.
#include "shared/base/files/process_helpers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shared/base/strings/xstr.h"
#include "shared/platform/child_process.h"

namespace {

// Pauses the thread, runs a program to its end, and picks the self-tests' data folder from the
// environment or a default.
constexpr const char* kTestDataVariable = "BRINDLOW_BASE";
constexpr const char* kDefaultTestDataBase = "./projects";

}  // namespace

void SleepMs(int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool SpawnProgram(const char* path) {
  if (path == nullptr || *path == 0) return false;
  // The program is the file at path, never a namesake found on PATH.
  CXStr program;
  // A bare name gets "./" in front; with a separator of either kind the path is used as given.
  if (strchr(path, '/') == nullptr && strchr(path, '\\') == nullptr) program.Append("./");
  program.Append(path);
  const char* argv[] = {program.Data(), nullptr};
  int error = 0;
  int pid = SpawnChild(argv, ChildSpawnOptions{}, &error);
  if (pid < 0) return false;
  ChildExit exit;
  // True for any exit code, as the code is not looked at; only a normal exit counts.
  return WaitChild(pid, 0, &exit) && exit.exited;
}

char* GetTestDataBase() {
  const char* value = std::getenv(kTestDataVariable);
  // Copied because getenv's text belongs to the environment and may change with it; the caller
  // frees the copy.
  return strdup(value != nullptr && *value != 0 ? value : kDefaultTestDataBase);
}
