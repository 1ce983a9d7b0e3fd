// Test helper: how much slower a sanitized build runs, so that the time bounds of tests
// that run whole programs keep their meaning there without loosening the regular build.
//
// Interface: kSanitizerSlowdown (1 in a regular build; the usual slowdown of the
// AddressSanitizer or ThreadSanitizer build this test binary is part of) and
// SanitizerScaledMs(ms), a bound in ms stretched by it. Scale a bound only where the
// program's own speed decides it; a bound that a peer's timing sets stays as it is.
#ifndef SHARED_BASE_TESTING_SANITIZER_SLOWDOWN_H
#define SHARED_BASE_TESTING_SANITIZER_SLOWDOWN_H

#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define QZV_SANITIZER_SLOWDOWN 8
#elif defined(__SANITIZE_ADDRESS__)
#define QZV_SANITIZER_SLOWDOWN 3
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZV_SANITIZER_SLOWDOWN 8
#elif __has_feature(address_sanitizer)
#define QZV_SANITIZER_SLOWDOWN 3
#endif
#endif
#ifndef QZV_SANITIZER_SLOWDOWN
#define QZV_SANITIZER_SLOWDOWN 1
#endif

inline constexpr int32_t kSanitizerSlowdown = QZV_SANITIZER_SLOWDOWN;

constexpr int32_t SanitizerScaledMs(int32_t ms) { return ms * kSanitizerSlowdown; }

#endif  // SHARED_BASE_TESTING_SANITIZER_SLOWDOWN_H
