// The child modes of the platform test binary (see testing/service_test_child.h). They run
// as the set-up of a global test environment, before the first test (late enough that
// every static object of the binary exists), in a process of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/platform/service_launch.h"
#include "shared/platform/service_signal_thread.h"
#include "shared/platform/service_status_reporter.h"
#include "shared/platform/testing/service_test_child.h"

namespace {

// Lets the test binary act as a small service or a signal target when an environment variable
// names a mode. Without the variable the environment's set-up returns and the tests run as usual;
// otherwise the mode ends the process itself and no test runs. In the signal modes and the service
// mode, the handler passes what arrived to the main thread through a Waiter.
constexpr int kSignalsInOrder[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> received;
  bool stop = false;

  template <typename Done>
  void WaitFor(Done done) {
    std::unique_lock<std::mutex> hold(mutex);
    // Returns without telling the caller when the time runs out, so a child whose signal never
    // comes still ends.
    changed.wait_for(hold, std::chrono::milliseconds(kServiceTestChildLifetimeMs), done);
  }
};

void Report(ServiceStatusReporter* reporter, ServiceRunState state) {
  ServiceStatusReport report;
  report.state = state;
  if (reporter != nullptr) reporter->Report(report);
}

[[noreturn]] void RunService() {
  // Comes before the signal thread starts, so a signal sent early stays pending until that thread
  // reads it.
  BlockServiceSignals();
  const ServiceLaunch& launch = DetectServiceLaunch();
  FILE* log = std::fopen("child.log", "w");
  if (log != nullptr) {
    // Looks for the marker after DetectServiceLaunch has run, so the log shows whether it is gone
    // by then.
    std::fprintf(log, "started%s\n",
                 std::getenv(kServiceMarkerVariable) == nullptr ? " marker-cleared" : "");
    std::fclose(log);
  }
  std::unique_ptr<ServiceStatusReporter> reporter = CreateServiceStatusReporter(launch);
  Waiter waiter;
  ServiceSignalThread thread;
  thread.Start([&](int signalNumber) {
    if (signalNumber == SIGUSR1) Report(reporter.get(), ServiceRunState::kPaused);
    if (signalNumber == SIGUSR2) Report(reporter.get(), ServiceRunState::kRunning);
    if (signalNumber == SIGTERM) {
      std::lock_guard<std::mutex> hold(waiter.mutex);
      waiter.stop = true;
      waiter.changed.notify_all();
    }
    return true;
  });
  Report(reporter.get(), ServiceRunState::kRunning);
  waiter.WaitFor([&] { return waiter.stop; });
  Report(reporter.get(), ServiceRunState::kStopPending);
  // Joined before the stopped report; otherwise a late pause or continue could report after it and
  // write the fallback's state file again.
  thread.Stop();
  Report(reporter.get(), ServiceRunState::kStopped);
  std::_Exit(0);
}

[[noreturn]] void RunSignals(bool handled) {
  BlockServiceSignals();
  Waiter waiter;
  ServiceSignalThread thread;
  thread.Start([&](int signalNumber) {
    std::lock_guard<std::mutex> hold(waiter.mutex);
    waiter.received.push_back(signalNumber);
    waiter.changed.notify_all();
    return handled;
  });
  // One at a time: the kernel merges a signal that is already waiting.
  for (int signalNumber : kSignalsInOrder) {
    size_t before = waiter.received.size();
    // Aimed at the whole process; with the main thread blocking it, the signal waits for the
    // signalfd.
    kill(getpid(), signalNumber);
    waiter.WaitFor([&] { return waiter.received.size() > before; });
  }
  thread.Stop();
  std::printf("%s", kServiceTestChildSignalsLine);
  for (int signalNumber : waiter.received) std::printf("%d ", signalNumber);
  std::printf("\n");
  // _Exit does not flush stdio buffers, so without this the list could be lost.
  std::fflush(stdout);
  // Code 3 is reached only if the process outlived the signals its handler declined.
  std::_Exit(handled ? 0 : 3);
}

void RunChildModeIfAsked() {
  const char* mode = std::getenv(kServiceTestChildVariable);
  if (mode == nullptr) return;
  if (std::strcmp(mode, "service") == 0) RunService();
  if (std::strcmp(mode, "signals") == 0) RunSignals(true);
  if (std::strcmp(mode, "default") == 0) RunSignals(false);
  if (std::strcmp(mode, "idle") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kServiceTestChildLifetimeMs));
    std::_Exit(0);
  }
  // An unknown mode ends here rather than running the whole test suite in the child.
  std::_Exit(2);
}

class ChildModeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RunChildModeIfAsked(); }
};

[[maybe_unused]] ::testing::Environment* const childModeEnvironment =
    ::testing::AddGlobalTestEnvironment(new ChildModeEnvironment);

}  // namespace
