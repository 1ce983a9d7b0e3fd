// Processor masks through sched_getaffinity and sched_setaffinity (see cpu_affinity.h).
#include "shared/platform/cpu_affinity.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kMaskBits = 64;

// Linux keeps affinity per thread; the process's threads are those under /proc/self/task.
bool SetEveryThread(const cpu_set_t& set) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return sched_setaffinity(0, sizeof(set), &set) == 0;
  bool allDone = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
    // A thread that ended after the listing (ESRCH) needs no mask.
    if (sched_setaffinity(thread, sizeof(set), &set) != 0 && errno != ESRCH) allDone = false;
  }
  closedir(tasks);
  return allDone;
}

}  // namespace

bool GetProcessCpuMask(uint64_t* mask) {
  if (mask == nullptr) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  *mask = 0;
  for (int cpu = 0; cpu < kMaskBits; cpu++) {
    if (CPU_ISSET(cpu, &set)) *mask |= uint64_t{1} << cpu;
  }
  return true;
}

bool SetProcessCpuMask(uint64_t mask) {
  if (mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < kMaskBits; cpu++) {
    if ((mask & (uint64_t{1} << cpu)) != 0) CPU_SET(cpu, &set);
  }
  return SetEveryThread(set);
}
