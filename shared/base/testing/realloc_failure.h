// Test seam for allocation failures: the base test binary is linked with
// -Wl,--wrap=realloc, so every realloc made by the library's code passes through here and
// can be made to fail on purpose.
#ifndef SHARED_BASE_TESTING_REALLOC_FAILURE_H
#define SHARED_BASE_TESTING_REALLOC_FAILURE_H

// While an object of this class lives, realloc calls in the library fail (answer null and
// leave the block alone), the first `allowed` of them excepted.
class ScopedReallocFailure {
 public:
  explicit ScopedReallocFailure(int allowed = 0);
  ~ScopedReallocFailure();
  ScopedReallocFailure(const ScopedReallocFailure&) = delete;
  ScopedReallocFailure& operator=(const ScopedReallocFailure&) = delete;
  // How many reallocations were refused so far.
  int Refused() const;
};

#endif  // SHARED_BASE_TESTING_REALLOC_FAILURE_H
