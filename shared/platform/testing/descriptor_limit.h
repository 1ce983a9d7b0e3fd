// Test helper: raises this process's open-descriptor limit for tests that hold
// thousands of sockets at once.
//
// Interface: RaiseDescriptorLimit(wanted, &hardLimit) lifts the soft limit to wanted
// when the hard limit allows it; false (and the hard limit reported) when it does not.
#ifndef SHARED_PLATFORM_TESTING_DESCRIPTOR_LIMIT_H
#define SHARED_PLATFORM_TESTING_DESCRIPTOR_LIMIT_H

#include <sys/resource.h>

#include <cstdint>

inline bool RaiseDescriptorLimit(uint64_t wanted, uint64_t* hardLimit) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (hardLimit != nullptr) *hardLimit = limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

#endif  // SHARED_PLATFORM_TESTING_DESCRIPTOR_LIMIT_H
