// Publishing a running service's state to the service manager that started it: the
// stand-in for SetServiceStatus.
//
// Interface:
//   ServiceStatusReport          (service_manager.h) state (Windows numbers), exit code,
//                                check point, wait hint;
//   ServiceStatusReporter        Report(report) -> true when the manager was told;
//   CreateServiceStatusReporter(launch)  the reporter for how this process was started
//       (service_launch.h); null when no service manager started it;
//   SystemdNotifyText(report)    what the systemd reporter sends through sd_notify:
//       "STATUS=" with the status line (FormatServiceStatusText) always; "READY=1" with
//       the running state; "STOPPING=1" with the stop-pending state; and for every
//       pending state with a wait hint "EXTEND_TIMEOUT_USEC=" (systemd then waits that
//       long for the next report, never shorter than its own time-out).
// The fallback reporter writes the record folder's state file (WriteFallbackState) and,
// with the stopped state, removes this process's pid and state files.
//
// Security: sd_notify writes only to the socket systemd named in NOTIFY_SOCKET; with
// NotifyAccess=main systemd takes reports from the service's main process alone.
#ifndef SHARED_PLATFORM_SERVICE_STATUS_REPORTER_H
#define SHARED_PLATFORM_SERVICE_STATUS_REPORTER_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/platform/service_launch.h"
#include "shared/platform/service_manager.h"

class ServiceStatusReporter {
 public:
  virtual ~ServiceStatusReporter() = default;
  virtual bool Report(const ServiceStatusReport& report) = 0;
};

std::unique_ptr<ServiceStatusReporter> CreateServiceStatusReporter(const ServiceLaunch& launch);

std::string SystemdNotifyText(const ServiceStatusReport& report);

#endif  // SHARED_PLATFORM_SERVICE_STATUS_REPORTER_H
