// The systemd service back-end: a service is the unit file "<name>.service" in the unit
// folder (/etc/systemd/system/), and every control is a run of systemctl with an
// argument vector (never a shell).
//
// Interface: ServiceBackend (service_manager.h), with
//   SystemdServiceManager(unitFolder)  kSystemdUnitFolder, or a test folder;
//   UnitPath(name)                     the unit file of a service.
// How the operations map: Create writes the unit, reloads systemd and, for an automatic
// start, enables it; Update rewrites the unit and reloads (enablement stays); Remove
// stops, disables, deletes the unit and reloads; Start is "start --no-block"; the stop
// control "stop --no-block"; pause and continue send SIGUSR1 and SIGUSR2 to the main
// process ("kill --kill-whom=main"); QueryStatus reads ActiveState, StatusText (the
// line the service publishes through sd_notify, which tells a paused service), MainPID
// and ExecMainStatus from "show". Only units in the unit folder count as installed, so a
// packaged unit of the same name is never changed or removed.
//
// systemctl runs with --no-ask-password, standard input on /dev/null and a time-out of
// kSystemctlTimeoutMs, so that nothing waits for a password prompt or a hung manager.
//
// Security: the unit is written under a temporary name in the unit folder and renamed
// into place (never half-written), mode 0644, owned by the installing user (root, who
// alone may write the system's unit folder). Service names are checked
// (IsValidServiceName) before they become a path, so nothing is written outside the
// unit folder. systemctl is looked up in PATH like any other program the system runs.
#ifndef SHARED_PLATFORM_SYSTEMD_SERVICE_MANAGER_H
#define SHARED_PLATFORM_SYSTEMD_SERVICE_MANAGER_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include "shared/platform/service_manager.h"

inline constexpr int32_t kSystemctlTimeoutMs = 60000;
inline constexpr uint32_t kSystemdUnitMode = 0644;

class SystemdServiceManager : public ServiceBackend {
 public:
  explicit SystemdServiceManager(const char* unitFolder);

  ServiceBackendKind Kind() const override { return ServiceBackendKind::kSystemd; }
  ServiceError Exists(const char* name) override;
  ServiceError Create(const ServiceDefinition& definition) override;
  ServiceError Update(const ServiceDefinition& definition) override;
  ServiceError Remove(const char* name) override;
  ServiceError ReadConfiguration(const char* name, ServiceConfiguration* configuration) override;
  ServiceError QueryStatus(const char* name, ServiceStatus* status) override;
  ServiceError Start(const char* name) override;
  ServiceError SendControl(const char* name, ServiceControlRequest control) override;

  std::string UnitPath(const char* name) const;

 private:
  // systemctl with the arguments and the unit name last (when given); its standard
  // output goes to output (when given).
  ServiceError RunSystemctl(std::initializer_list<const char*> arguments, const char* name,
                            std::string* output);
  ServiceError WriteUnit(const ServiceDefinition& definition);
  ServiceError CheckInstalled(const char* name);

  std::string unitFolder;  // ends with '/'
};

#endif  // SHARED_PLATFORM_SYSTEMD_SERVICE_MANAGER_H
