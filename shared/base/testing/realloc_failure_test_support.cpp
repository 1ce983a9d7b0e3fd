// The realloc wrapper behind ScopedReallocFailure (see the header).
#include "shared/base/testing/realloc_failure.h"

#include <atomic>
#include <cstddef>

extern "C" void* __real_realloc(void* block, size_t size);

namespace {
std::atomic<bool> failing{false};
std::atomic<int> allowedCalls{0};
std::atomic<int> refusedCalls{0};
}  // namespace

extern "C" void* __wrap_realloc(void* block, size_t size) {
  // fetch_sub answers the count before subtracting: with allowed 2, two calls see 2 and 1 and
  // pass, the third sees 0 and is refused. Calls made while failing is false use up nothing.
  if (failing.load() && allowedCalls.fetch_sub(1) <= 0) {
    refusedCalls.fetch_add(1);
    return nullptr;
  }
  return __real_realloc(block, size);
}

ScopedReallocFailure::ScopedReallocFailure(int allowed) {
  allowedCalls.store(allowed);
  refusedCalls.store(0);
  // Switched on last, so the calls it starts to affect find both counters set.
  failing.store(true);
}

ScopedReallocFailure::~ScopedReallocFailure() { failing.store(false); }

int ScopedReallocFailure::Refused() const { return refusedCalls.load(); }
