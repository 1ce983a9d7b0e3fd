// SleepMs, SpawnProgram and GetTestDataBase.
#include "shared/base/files/process_helpers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shared/platform/spawn_wait.h"

namespace {

constexpr const char* kTestDataVariable = "BRINDLOW_BASE";
constexpr const char* kDefaultTestDataBase = "./projects";

}  // namespace

void SleepMs(int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool SpawnProgram(const char* path) {
  return path != nullptr && *path != 0 && RunProgramAndWait(path) >= 0;
}

char* GetTestDataBase() {
  const char* value = std::getenv(kTestDataVariable);
  return strdup(value != nullptr && *value != 0 ? value : kDefaultTestDataBase);
}
