// Test helper: a test binary that includes this header doubles as the services that the
// mail services' stop and start drive. Set kMailServiceChildVariable in the environment that
// the fallback back-end hands on, and every service whose program is the test binary runs
// as that child: it appends "<name> started" to "services.log" in its folder, reports
// running, and on SIGTERM appends "<name> stopped", reports stopped and ends. When
// "stubborn-<name>" exists in its folder it ignores SIGTERM instead. Either way it ends by
// itself after kMailServiceChildLifetimeMs.
#ifndef MAILSERVER_EXCHANGE_TESTING_MAIL_SERVICE_CHILD_H
#define MAILSERVER_EXCHANGE_TESTING_MAIL_SERVICE_CHILD_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "shared/platform/service_launch.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/service_status_reporter.h"

inline constexpr char kMailServiceChildVariable[] = "QZV_MAIL_SERVICE_CHILD";
inline constexpr int32_t kMailServiceChildLifetimeMs = 60000;

namespace mail_service_child {

inline void AppendLine(const std::string& line) {
  const int file = open("services.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return;
  const std::string text = line + "\n";
  if (write(file, text.data(), text.size()) < 0) {
    // Nothing to do: the test sees the line missing.
  }
  close(file);
}

[[noreturn]] inline void RunMailServiceChild() {
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignal, nullptr);
  const ServiceLaunch& launch = DetectServiceLaunch();
  std::unique_ptr<ServiceStatusReporter> reporter = CreateServiceStatusReporter(launch);
  const bool stubborn = access(("stubborn-" + launch.serviceName).c_str(), F_OK) == 0;
  AppendLine(launch.serviceName + " started");
  ServiceStatusReport report;
  report.state = ServiceRunState::kRunning;
  reporter->Report(report);
  timespec lifetime{kMailServiceChildLifetimeMs / 1000, 0};
  if (stubborn) {
    signal(SIGTERM, SIG_IGN);
    pthread_sigmask(SIG_UNBLOCK, &stopSignal, nullptr);
    nanosleep(&lifetime, nullptr);
    std::_Exit(0);
  }
  if (sigtimedwait(&stopSignal, nullptr, &lifetime) == SIGTERM) {
    AppendLine(launch.serviceName + " stopped");
  }
  report.state = ServiceRunState::kStopped;
  reporter->Report(report);
  std::_Exit(0);
}

class MailServiceChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kMailServiceChildVariable) != nullptr &&
        std::getenv(kServiceMarkerVariable) != nullptr) {
      RunMailServiceChild();
    }
  }
};

[[maybe_unused]] inline ::testing::Environment* const mailServiceChildEnvironment =
    ::testing::AddGlobalTestEnvironment(new MailServiceChildEnvironment);

}  // namespace mail_service_child

#endif  // MAILSERVER_EXCHANGE_TESTING_MAIL_SERVICE_CHILD_H
