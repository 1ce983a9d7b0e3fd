// The link-time wrapper of backtrace() for the platform tests (see testing/backtrace_fault.h).
#include <atomic>

#include "shared/platform/testing/backtrace_fault.h"

namespace {
std::atomic<bool> faultInBacktrace{false};
}  // namespace

extern "C" int __real_backtrace(void** buffer, int size);

// The undefined-behaviour checks of a sanitizer build must let the fault happen.
extern "C" __attribute__((no_sanitize("undefined"))) int __wrap_backtrace(void** buffer, int size) {
  if (faultInBacktrace.load()) {
    // A pointer the compiler cannot see through: a real store, a real SIGSEGV.
    volatile int* volatile target = nullptr;
    *target = 1;
  }
  return __real_backtrace(buffer, size);
}

void SetBacktraceFault(bool on) { faultInBacktrace.store(on); }
