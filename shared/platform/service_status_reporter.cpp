// Status reports through sd_notify or the fallback's state file (see
// service_status_reporter.h).
#include "shared/platform/service_status_reporter.h"

#include <systemd/sd-daemon.h>

#include <utility>

#include "shared/platform/fallback_service_manager.h"

namespace {

// Turns a status report into a message for systemd or a change to the fallback's files.
// CreateServiceStatusReporter picks the reporter from how the process was launched, and callers
// then use Report without knowing which one they hold. The stopped state differs most: systemd
// gets a last status line, while the fallback's run files are removed.
constexpr int64_t kMicrosecondsPerMs = 1000;

bool IsPending(ServiceRunState state) {
  return state == ServiceRunState::kStartPending || state == ServiceRunState::kStopPending ||
         state == ServiceRunState::kContinuePending || state == ServiceRunState::kPausePending;
}

class SystemdStatusReporter : public ServiceStatusReporter {
 public:
  bool Report(const ServiceStatusReport& report) override {
    // sd_notify returns 0 when NOTIFY_SOCKET is not set and a negative number on failure, so only
    // a positive result means sent. The first argument 0 keeps the variable for later reports.
    return sd_notify(0, SystemdNotifyText(report).c_str()) > 0;
  }
};

class FallbackStatusReporter : public ServiceStatusReporter {
 public:
  FallbackStatusReporter(std::string folder, std::string name)
      : folder(std::move(folder)), name(std::move(name)) {}

  bool Report(const ServiceStatusReport& report) override {
    if (report.state == ServiceRunState::kStopped) {
      RemoveFallbackRunFiles(folder.c_str(), name.c_str());
      return true;
    }
    return WriteFallbackState(folder.c_str(), name.c_str(), report);
  }

 private:
  std::string folder;
  std::string name;
};

}  // namespace

std::string SystemdNotifyText(const ServiceStatusReport& report) {
  std::string text;
  if (report.state == ServiceRunState::kRunning) text += "READY=1\n";
  if (report.state == ServiceRunState::kStopPending) text += "STOPPING=1\n";
  text += "STATUS=" +
          FormatServiceStatusText(report.state, report.checkPoint, report.waitHintMs) + "\n";
  if (IsPending(report.state) && report.waitHintMs > 0) {
    // Widened before multiplying: a hint of 3000000 ms is 3000000000 microseconds, more than 32
    // signed bits hold.
    text += "EXTEND_TIMEOUT_USEC=" +
            std::to_string(static_cast<int64_t>(report.waitHintMs) * kMicrosecondsPerMs) + "\n";
  }
  return text;
}

std::unique_ptr<ServiceStatusReporter> CreateServiceStatusReporter(const ServiceLaunch& launch) {
  switch (launch.kind) {
    case ServiceLaunchKind::kSystemd:
      return std::make_unique<SystemdStatusReporter>();
    case ServiceLaunchKind::kFallback:
      if (launch.recordFolder.empty()) return nullptr;
      return std::make_unique<FallbackStatusReporter>(launch.recordFolder, launch.serviceName);
    case ServiceLaunchKind::kNone:
      break;
  }
  return nullptr;
}
