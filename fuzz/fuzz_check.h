// The check of the fuzz targets: a failed condition is a finding, reported by name and
// ended with abort(), so that libFuzzer keeps the input as a crash file.
#ifndef FUZZ_FUZZ_CHECK_H
#define FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

inline void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

#endif  // FUZZ_FUZZ_CHECK_H
