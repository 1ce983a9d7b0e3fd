// A monotonic high-resolution counter, in place of Windows' QueryPerformanceCounter and
// QueryPerformanceFrequency.
//
// Interface:
//   ReadMonotonicCounter()       counts since an arbitrary fixed point (boot); never goes
//                                back, unaffected by changes of the wall clock;
//   MonotonicCounterFrequency()  counts per second (the counter counts nanoseconds).
#ifndef SHARED_PLATFORM_MONOTONIC_CLOCK_H
#define SHARED_PLATFORM_MONOTONIC_CLOCK_H

#include <cstdint>

int64_t ReadMonotonicCounter();

int64_t MonotonicCounterFrequency();

#endif  // SHARED_PLATFORM_MONOTONIC_CLOCK_H
