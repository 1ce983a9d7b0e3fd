// The processors the process may run on, in place of GetProcessAffinityMask and
// SetProcessAffinityMask: masks of processor numbers 0 .. 63, bit n for processor n.
//
// Interface:
//   GetProcessCpuMask(&mask) -> true with the processors the process may use now;
//   SetProcessCpuMask(mask)  -> true when every thread of the process is limited to them
//                               (at least one processor of the mask must exist).
#ifndef SHARED_PLATFORM_CPU_AFFINITY_H
#define SHARED_PLATFORM_CPU_AFFINITY_H

#include <cstdint>

bool GetProcessCpuMask(uint64_t* mask);

bool SetProcessCpuMask(uint64_t mask);

#endif  // SHARED_PLATFORM_CPU_AFFINITY_H
