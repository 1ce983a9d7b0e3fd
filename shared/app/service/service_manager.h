// CServiceManager: the connection to the machine's service manager through which the
// programs install, change and remove their own service (and the mail server its
// archive index service), and ReadServiceFolder, the folder an installed service runs
// from.
//
// Interface:
//   Open(machine, database, access) -> 0 on success, 1 on failure: only this machine
//     (machine null or empty) and its one database (null or "ServicesActive") exist;
//     the back-end is the platform's choice (systemd, or the fallback's records);
//   Close(); IsOpen(); the destructor closes;
//   CreateOrUpdateService(name, displayName, description, automaticStart, interactive)
//     -> 0 done, 1 not open, 3 creation (or change) failed. An installed service takes
//     the running program's file and folder and the display name, keeping its start
//     type, then a pause of kServiceUpdatePauseMs; a new one starts automatically or
//     on demand. The description is not used;
//   DeleteService(name) -> 0 deleted, 1 not open, 2 no such service or deletion failed:
//     a stop is sent first and, when it was taken, kServiceDeletePauseMs pass;
//   MakeInteractive / MakeNonInteractive(name) -> 1, IsServiceInteractive(name) -> 0:
//     services have no desktop here, so no service is ever interactive;
//   OpenService(name) -> the installed service as a new CServiceControl, or null;
//   ReadServiceFolder(name) -> new malloc'ed text the caller frees: the folder of the
//     service's program (cut at its last '/' or '\\', then at the first "\\Release" or
//     "/Release"), empty when the service is unknown;
//   ServiceFolderOfProgram(path) -> that folder for a program path.
//
// Nothing is logged here; failures are the return values.
#ifndef SHARED_APP_SERVICE_SERVICE_MANAGER_H
#define SHARED_APP_SERVICE_SERVICE_MANAGER_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/platform/service_manager.h"

class CServiceControl;

// The access mask the programs open the manager with (SC_MANAGER_ALL_ACCESS).
inline constexpr uint32_t kServiceManagerAllAccess = 0xF003F;
inline constexpr char kServicesActiveDatabase[] = "ServicesActive";
inline constexpr int32_t kServiceUpdatePauseMs = 1000;
inline constexpr int32_t kServiceDeletePauseMs = 500;

// Results of CreateOrUpdateService and DeleteService.
inline constexpr int32_t kServiceManagerDone = 0;
inline constexpr int32_t kServiceManagerNotOpen = 1;
inline constexpr int32_t kServiceManagerNoService = 2;
inline constexpr int32_t kServiceManagerCreateFailed = 3;

class CServiceManager {
 public:
  CServiceManager() = default;
  ~CServiceManager();
  CServiceManager(const CServiceManager&) = delete;
  CServiceManager& operator=(const CServiceManager&) = delete;

  int32_t Open(const char* machine, const char* database, uint32_t access);
  void Close();
  bool IsOpen() const { return connection != nullptr; }

  int32_t CreateOrUpdateService(const char* name, const char* displayName, const char* description,
                                int32_t automaticStart, int32_t interactive);
  int32_t DeleteService(const char* name);
  int32_t MakeInteractive(const char* name);
  int32_t MakeNonInteractive(const char* name);
  std::unique_ptr<CServiceControl> OpenService(const char* name);
  int32_t IsServiceInteractive(const char* name);

 private:
  std::unique_ptr<ServiceBackend> connection;  // null while closed
};

char* ReadServiceFolder(const char* serviceName);

std::string ServiceFolderOfProgram(const std::string& programPath);

#endif  // SHARED_APP_SERVICE_SERVICE_MANAGER_H
