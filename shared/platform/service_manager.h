// Service back-ends: the stand-in for the Windows service control manager's database and
// controls (CreateService, ChangeServiceConfig, DeleteService, StartService,
// ControlService, QueryServiceStatus, QueryServiceConfig).
//
// Interface:
//   ServiceBackend          one back-end: Exists, Create, Update, Remove, ReadConfiguration,
//                           QueryStatus, Start, SendControl. Every answer is a
//                           ServiceError; nothing throws and nothing is logged here.
//   SystemdServiceManager   (systemd_service_manager.h) a unit file per service, driven
//                           through systemctl; used where the machine runs systemd;
//   FallbackServiceManager  (fallback_service_manager.h) a record file per service in
//                           data/services/, the program started detached, controls sent
//                           as signals; used in containers and CI;
//   SetServiceBackendSettings / GetServiceBackendSettings  which back-end and which
//                           folders CreateServiceBackend uses (the program and tests);
//   CreateServiceBackend()  the configured back-end: with kAutomatic, the one
//                           QZV_SERVICE_BACKEND names, else systemd when the machine was
//                           booted with it (sd_booted), else the fallback;
//   IsValidServiceName(name)  the names both back-ends accept;
//   HasControlByte(text), OneLine(text)  whether a text holds a byte below 0x20 or 0x7F,
//                           and the text with each of those as a blank: both back-ends
//                           keep their records one value to a line;
//   SignalForControl(control)  the signal both back-ends send for a control (SIGTERM
//                           stops, SIGUSR1 pauses, SIGUSR2 continues), the very one the
//                           service's signal thread reads back as that control;
//   ServiceStateName, FormatServiceStatusText, ParseServiceStatusText  the status line a
//                           running service publishes and the back-ends read back.
//
// States carry the Windows numbers (1 stopped ... 7 paused), so that the layers above can
// keep the numbers their status reports use.
//
// Security: a service name becomes a file name (unit, record, pid file), so only names
// of letters, digits, '-', '_' and '.' are accepted, never starting with '.' or '-'.
#ifndef SHARED_PLATFORM_SERVICE_MANAGER_H
#define SHARED_PLATFORM_SERVICE_MANAGER_H

#include <cstdint>
#include <memory>
#include <string>

enum class ServiceRunState : int32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// The Windows errors the layers above turn into service result codes.
enum class ServiceError : int32_t {
  kNone = 0,
  kNoSuchService,        // ERROR_SERVICE_DOES_NOT_EXIST
  kExists,               // ERROR_SERVICE_EXISTS
  kAccessDenied,         // ERROR_ACCESS_DENIED
  kInvalidParameter,     // ERROR_INVALID_PARAMETER: a name or path the back-end refuses
  kProgramNotFound,      // ERROR_FILE_NOT_FOUND: the service's program is missing
  kAlreadyRunning,       // ERROR_SERVICE_ALREADY_RUNNING
  kNotActive,            // ERROR_SERVICE_NOT_ACTIVE
  kCannotAcceptControl,  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL: a start or stop is under way
  kTimeout,              // ERROR_SERVICE_REQUEST_TIMEOUT
  kDisabled,             // ERROR_SERVICE_DISABLED (systemd: the unit is masked)
  kOther,
};

enum class ServiceControlRequest { kStop, kPause, kContinue };

enum class ServiceBackendKind { kSystemd, kFallback };

struct ServiceDefinition {
  std::string name;           // IsValidServiceName
  std::string displayName;
  std::string programPath;    // absolute path of the program file
  std::string workingFolder;  // absolute; the program folder
  bool automaticStart = true;
};

struct ServiceConfiguration {
  std::string programPath;
  std::string workingFolder;
  bool automaticStart = false;
};

struct ServiceStatus {
  ServiceRunState state = ServiceRunState::kStopped;
  int32_t exitCode = 0;
  int32_t checkPoint = 0;
  int32_t waitHintMs = 0;
  int32_t processId = 0;  // 0 when no process runs
};

class ServiceBackend {
 public:
  virtual ~ServiceBackend() = default;

  virtual ServiceBackendKind Kind() const = 0;
  // kNone when installed, kNoSuchService when not.
  virtual ServiceError Exists(const char* name) = 0;
  // A new service; kExists when one of that name is installed.
  virtual ServiceError Create(const ServiceDefinition& definition) = 0;
  // An installed service takes the definition's program, folder and display name; its
  // start type stays as it was.
  virtual ServiceError Update(const ServiceDefinition& definition) = 0;
  // Stops the service when it runs, then deletes it.
  virtual ServiceError Remove(const char* name) = 0;
  virtual ServiceError ReadConfiguration(const char* name, ServiceConfiguration* configuration) = 0;
  virtual ServiceError QueryStatus(const char* name, ServiceStatus* status) = 0;
  // Asks for the start and returns without waiting for the service to be running.
  virtual ServiceError Start(const char* name) = 0;
  // Sends the control to a running service and returns without waiting for its effect.
  virtual ServiceError SendControl(const char* name, ServiceControlRequest control) = 0;
};

enum class ServiceBackendChoice { kAutomatic, kSystemd, kFallback };

// What a running service publishes about itself (SetServiceStatus): state, exit code,
// check point and wait hint. Both back-ends' reporters take it (service_status_reporter.h).
struct ServiceStatusReport {
  ServiceRunState state = ServiceRunState::kStartPending;
  int32_t exitCode = 0;
  int32_t checkPoint = 0;
  int32_t waitHintMs = 0;
};

struct ServiceBackendSettings {
  ServiceBackendChoice choice = ServiceBackendChoice::kAutomatic;
  // Empty: kSystemdUnitFolder. Any other folder is a test folder.
  std::string unitFolder;
  // Empty: the running program's folder + kFallbackRecordSubfolder.
  std::string recordFolder;
};

inline constexpr char kSystemdUnitFolder[] = "/etc/systemd/system/";
// Pins the automatic choice: "systemd" or "fallback" (CreateServiceBackend).
inline constexpr char kServiceBackendVariable[] = "QZV_SERVICE_BACKEND";
inline constexpr char kFallbackRecordSubfolder[] = "data/services/";

void SetServiceBackendSettings(const ServiceBackendSettings& settings);
ServiceBackendSettings GetServiceBackendSettings();
// True when this machine was booted with systemd as its service manager.
bool SystemdIsRunning();
std::unique_ptr<ServiceBackend> CreateServiceBackend();

bool IsValidServiceName(const char* name);

bool HasControlByte(const std::string& text);
std::string OneLine(const std::string& text);

int SignalForControl(ServiceControlRequest control);

// "Stopped", "Start pending", "Stop pending", "Running", "Continue pending",
// "Pause pending", "Paused".
const char* ServiceStateName(ServiceRunState state);
// The status line a running service publishes (systemd's STATUS): the state's name and,
// for the pending states, " (check point N, wait hint M ms)".
std::string FormatServiceStatusText(ServiceRunState state, int32_t checkPoint, int32_t waitHintMs);
// Reads such a line back into state, check point and wait hint (0 when absent); false
// when the text does not begin with a state's name.
bool ParseServiceStatusText(const std::string& text, ServiceStatus* status);

#endif  // SHARED_PLATFORM_SERVICE_MANAGER_H
