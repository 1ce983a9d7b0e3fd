// The settings "service:cpuaffinity" (how many processors the program may use; 0 or less:
// no limit) and "service:cpuid" (the processor a one-processor limit starts looking at),
// applied to the process.
//
// Interface:
//   ComputeAffinityMask(allowed, count, firstCpu) -> the mask to set, 0 when none fits:
//     count is limited to 4; with 1 the first allowed processor at or after firstCpu;
//     with 2 to 4 the first count allowed processors counted from processor 0.
//   SetCpuAffinity(count, firstCpu) -> 1 when the process was limited, 0 otherwise.
//   ApplyCpuAffinity(count, firstCpu, log): nothing for count <= 0; else SetCpuAffinity
//     and a debug line in the log ("Running with %ld CPUs" / "Affinity setting for %ld
//     CPUs unsuccessful ").
#ifndef SHARED_APPLICATION_CPU_AFFINITY_SETTING_H
#define SHARED_APPLICATION_CPU_AFFINITY_SETTING_H

#include <cstdint>

class CLogFile;

inline constexpr int32_t kMaxAffinityCpus = 4;

uint64_t ComputeAffinityMask(uint64_t allowed, int32_t count, int32_t firstCpu);
int32_t SetCpuAffinity(int32_t count, int32_t firstCpu);
void ApplyCpuAffinity(int32_t count, int32_t firstCpu, CLogFile* log);

#endif  // SHARED_APPLICATION_CPU_AFFINITY_SETTING_H
