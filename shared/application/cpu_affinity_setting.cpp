// Limiting the process to the processors the settings name (see cpu_affinity_setting.h).
#include "shared/application/cpu_affinity_setting.h"

#include "shared/platform/cpu_affinity.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr int32_t kMaskBits = 64;

bool IsAllowed(uint64_t allowed, int32_t cpu) { return (allowed & (uint64_t{1} << cpu)) != 0; }

}  // namespace

// Only processors the process may use are taken: a mask with others in it would either
// be refused or pin the program to processors it was not given.
uint64_t ComputeAffinityMask(uint64_t allowed, int32_t count, int32_t firstCpu) {
  if (count <= 0) return 0;
  if (count > kMaxAffinityCpus) count = kMaxAffinityCpus;
  uint64_t mask = 0;
  if (count == 1) {
    for (int32_t cpu = firstCpu < 0 ? 0 : firstCpu; cpu < kMaskBits; cpu++) {
      if (IsAllowed(allowed, cpu)) return uint64_t{1} << cpu;
    }
    return 0;
  }
  int32_t taken = 0;
  for (int32_t cpu = 0; cpu < kMaskBits && taken < count; cpu++) {
    if (!IsAllowed(allowed, cpu)) continue;
    mask |= uint64_t{1} << cpu;
    taken++;
  }
  return mask;
}

int32_t SetCpuAffinity(int32_t count, int32_t firstCpu) {
  uint64_t allowed = 0;
  if (!GetProcessCpuMask(&allowed)) return 0;
  const uint64_t mask = ComputeAffinityMask(allowed, count, firstCpu);
  if (mask == 0) return 0;
  return SetProcessCpuMask(mask) ? 1 : 0;
}

void ApplyCpuAffinity(int32_t count, int32_t firstCpu, CLogFile* log) {
  if (count <= 0) return;
  if (SetCpuAffinity(count, firstCpu) != 0) {
    if (count > 1 && log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelDebug, "Running with %ld CPUs", static_cast<long>(count));
    }
  } else if (log != nullptr) {
    log->Printf(kLogKindConfig, kLogLevelDebug, "Affinity setting for %ld CPUs unsuccessful ",
                static_cast<long>(count));
  }
}
