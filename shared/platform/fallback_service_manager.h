// The fallback service back-end, for machines without systemd (containers, CI): a
// service is a record file in the record folder (data/services/ under the program
// folder), a start runs the program detached with a marker in its environment, and the
// controls are signals: SIGTERM stops, SIGUSR1 pauses, SIGUSR2 continues.
//
// Interface: ServiceBackend (service_manager.h), with
//   FallbackServiceManager(recordFolder)
//   WriteFallbackState(folder, name, report)  what the running service calls to publish
//       its state (the fallback's SetServiceStatus); RemoveFallbackRunFiles(folder, name)
//       what it calls when it has stopped.
// Files in the record folder, for service <name>:
//   "<name>.service"  the record: "key=value" lines name, display, program, folder and
//                     start ("auto" or "demand");
//   "<name>.pid"      "<pid> <start time>" of the process the last start ran;
//   "<name>.state"    "<pid> <start time> <state> <exit code> <check point> <wait hint>"
//                     as the service last reported it;
//   "<name>.console"  the standard output and error of the last run;
//   "services.lock"   taken while a start, control, install or removal runs.
// A service is running while its pid file names a live process with the recorded start
// time that executes the record's program; until it has reported a state it is start
// pending. An automatic start type is kept in the record but nothing starts the service
// at boot: without a service manager that is the administrator's to arrange.
//
// Security: the folder is created with mode 0700 and every file in it with 0600, written
// under a temporary name and renamed into place; files are opened without following
// symbolic links. A stale pid file (its process gone, or the pid now used by another
// process or program) never makes a control signal anything: it is removed and the
// control answers kNotActive.
#ifndef SHARED_PLATFORM_FALLBACK_SERVICE_MANAGER_H
#define SHARED_PLATFORM_FALLBACK_SERVICE_MANAGER_H

#include <cstdint>
#include <functional>
#include <string>

#include "shared/platform/service_manager.h"

inline constexpr uint32_t kServiceFolderMode = 0700;
inline constexpr uint32_t kServiceFileMode = 0600;
// How long a removal waits for a running service to end after the stop signal.
inline constexpr int32_t kFallbackRemoveWaitMs = 15000;

class FallbackServiceManager : public ServiceBackend {
 public:
  explicit FallbackServiceManager(const char* recordFolder);

  ServiceBackendKind Kind() const override { return ServiceBackendKind::kFallback; }
  ServiceError Exists(const char* name) override;
  ServiceError Create(const ServiceDefinition& definition) override;
  ServiceError Update(const ServiceDefinition& definition) override;
  ServiceError Remove(const char* name) override;
  ServiceError ReadConfiguration(const char* name, ServiceConfiguration* configuration) override;
  ServiceError QueryStatus(const char* name, ServiceStatus* status) override;
  ServiceError Start(const char* name) override;
  ServiceError SendControl(const char* name, ServiceControlRequest control) override;

  const std::string& Folder() const { return folder; }

 private:
  struct Record;
  struct RunningProcess;

  std::string FilePath(const char* name, const char* suffix) const;
  // The folder exists with mode 0700 (created, parents too, when create is set).
  ServiceError PrepareFolder(bool create);
  ServiceError ReadRecord(const char* name, Record* record);
  ServiceError WriteRecord(const Record& record);
  // Runs work on the service's record, read under the folder's lock (held until work
  // returns); a missing folder, a lock that cannot be had or a record that cannot be
  // read answers its error without running work.
  ServiceError WithLockedRecord(const char* name,
                                const std::function<ServiceError(Record&)>& work);
  // The process of the last start when it still runs; a stale pid file is removed.
  bool FindRunningProcess(const char* name, const Record& record, RunningProcess* process);
  void ReadReportedState(const char* name, const RunningProcess& process, ServiceStatus* status);
  ServiceError WaitUntilEnded(const char* name, const Record& record, int32_t timeoutMs);
  // Starts the program of a service that does not run and writes its pid file.
  ServiceError SpawnService(const char* name, const Record& record);

  std::string folder;  // ends with '/'
};

// Writes "<name>.state" for the calling process; false when it could not be written.
bool WriteFallbackState(const char* folder, const char* name, const ServiceStatusReport& report);
// Removes "<name>.state" and "<name>.pid" when they name the calling process.
void RemoveFallbackRunFiles(const char* folder, const char* name);

#endif  // SHARED_PLATFORM_FALLBACK_SERVICE_MANAGER_H
