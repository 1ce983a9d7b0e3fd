// Test helper: the platform test binary doubles as the program that service tests start.
// When kServiceTestChildVariable is set in its environment, the binary runs the named
// mode before the first test and ends (service_test_child_test_support.cpp):
//   "service"  a minimal service on the platform layer alone: reports running to the
//              fallback back-end that started it, answers SIGUSR1/SIGUSR2 with paused and
//              running, and SIGTERM with stop pending, stopped and exit 0. It writes
//              "started" and, when the launch marker was taken out of its environment,
//              " marker-cleared" to "child.log" in its current folder;
//   "idle"     sleeps (at most kServiceTestChildLifetimeMs) with default signal actions;
//   "signals"  blocks the service signals, starts the signal thread, sends each signal to
//              its own process and prints kServiceTestChildSignalsLine and the signal
//              numbers as the thread got them (after the test framework's own lines);
//   "default"  the same with a handler that declines: the first signal ends it.
// Every mode ends by itself after kServiceTestChildLifetimeMs, so a failed test leaves
// nothing running for long.
#ifndef SHARED_PLATFORM_TESTING_SERVICE_TEST_CHILD_H
#define SHARED_PLATFORM_TESTING_SERVICE_TEST_CHILD_H

#include <cstdint>

inline constexpr char kServiceTestChildVariable[] = "QZV_SERVICE_TEST_CHILD";
inline constexpr int32_t kServiceTestChildLifetimeMs = 30000;
inline constexpr char kServiceTestChildSignalsLine[] = "signals: ";

#endif  // SHARED_PLATFORM_TESTING_SERVICE_TEST_CHILD_H
