// CServiceManager over the platform's service back-ends (see service_manager.h).
#include "shared/app/service/service_manager.h"

#include <cstdlib>
#include <cstring>

#include "shared/app/service/service_control.h"
#include "shared/base/files/process_helpers.h"
#include "shared/platform/program_image.h"

// Puts the platform's service back-end behind plain numeric results. The connection member owns
// the back-end and is null while closed, so Open must succeed before a service can be created,
// changed, deleted or looked up. Those calls ask the back-end whether the name exists before they
// act on it. ReadServiceFolder works without a manager object and makes a back-end for its single
// query. The interactive calls return fixed values and touch nothing.
CServiceManager::~CServiceManager() { Close(); }

int32_t CServiceManager::Open(const char* machine, const char* database, uint32_t access) {
  (void)access;  // every user may ask; the back-end refuses what the account may not do
  // Closing comes before the checks, so a refused Open also drops an earlier connection: after
  // Open("mailhost", ...) the manager is closed even if it was open before.
  Close();
  bool local = machine == nullptr || machine[0] == 0;
  bool knownDatabase = database == nullptr || std::strcmp(database, kServicesActiveDatabase) == 0;
  if (!local || !knownDatabase) return 1;
  connection = CreateServiceBackend();
  return connection != nullptr ? 0 : 1;
}

void CServiceManager::Close() { connection.reset(); }

int32_t CServiceManager::CreateOrUpdateService(const char* name, const char* displayName,
                                               const char* description, int32_t automaticStart,
                                               int32_t interactive) {
  (void)description;
  (void)interactive;
  if (!IsOpen()) return kServiceManagerNotOpen;
  ServiceDefinition definition;
  // The program is not a parameter: what gets registered is the executable now running, so the
  // call fails when its path cannot be found.
  if (name == nullptr || !GetRunningProgramPath(&definition.programPath)) {
    return kServiceManagerCreateFailed;
  }
  definition.name = name;
  definition.displayName = displayName != nullptr ? displayName : name;
  definition.workingFolder = ServiceFolderOfProgram(definition.programPath);
  definition.automaticStart = automaticStart != 0;
  // Any answer but kNone leads to Create below, whose own error then decides the result.
  if (connection->Exists(name) == ServiceError::kNone) {
    // A change that did not happen is reported: the service would go on running the old
    // program otherwise, while the installer said all was well.
    if (connection->Update(definition) != ServiceError::kNone) return kServiceManagerCreateFailed;
    SleepMs(kServiceUpdatePauseMs);
    return kServiceManagerDone;
  }
  return connection->Create(definition) == ServiceError::kNone ? kServiceManagerDone
                                                              : kServiceManagerCreateFailed;
}

int32_t CServiceManager::DeleteService(const char* name) {
  if (!IsOpen()) return kServiceManagerNotOpen;
  if (connection->Exists(name) != ServiceError::kNone) return kServiceManagerNoService;
  // A stop that is not taken does not end the deletion, it only skips the pause. A stop that is
  // taken gives the service 500 ms before its definition is removed.
  if (connection->SendControl(name, ServiceControlRequest::kStop) == ServiceError::kNone) {
    SleepMs(kServiceDeletePauseMs);
  }
  return connection->Remove(name) == ServiceError::kNone ? kServiceManagerDone
                                                        : kServiceManagerNoService;
}

int32_t CServiceManager::MakeInteractive(const char* name) {
  (void)name;
  return 1;
}

int32_t CServiceManager::MakeNonInteractive(const char* name) {
  (void)name;
  return 1;
}

std::unique_ptr<CServiceControl> CServiceManager::OpenService(const char* name) {
  if (!IsOpen() || connection->Exists(name) != ServiceError::kNone) return nullptr;
  // The control outlives this connection (callers close the manager at once), so it
  // holds a back-end of its own.
  return std::make_unique<CServiceControl>(CreateServiceBackend(), name);
}

int32_t CServiceManager::IsServiceInteractive(const char* name) {
  (void)name;
  return 0;
}

// Works on the text alone, without looking at the disk. "C:\dir\Release\prog.exe" first loses its
// file name, then "\Release" is found at position 6 and the rest is cut there, leaving "C:\dir". A
// path without a separator gives an empty folder.
std::string ServiceFolderOfProgram(const std::string& programPath) {
  size_t last = programPath.find_last_of("/\\");
  std::string folder = last == std::string::npos ? std::string() : programPath.substr(0, last);
  size_t release = std::string::npos;
  for (const char* marker : {"\\Release", "/Release"}) {
    size_t at = folder.find(marker);
    // A missing marker gives npos, the largest size_t, which can never be smaller than release, so
    // the earlier of the two matches wins without a separate test.
    if (at < release) release = at;
  }
  if (release != std::string::npos) folder.resize(release);
  return folder;
}

// A null name, a missing back-end and a failed read all end in an allocated empty string. Null
// comes back only when malloc fails, and the caller releases the text with free, not delete.
char* ReadServiceFolder(const char* serviceName) {
  std::string folder;
  std::unique_ptr<ServiceBackend> backend = CreateServiceBackend();
  ServiceConfiguration configuration;
  if (serviceName != nullptr && backend != nullptr &&
      backend->ReadConfiguration(serviceName, &configuration) == ServiceError::kNone) {
    folder = ServiceFolderOfProgram(configuration.programPath);
  }
  char* text = static_cast<char*>(std::malloc(folder.size() + 1));
  if (text != nullptr) std::memcpy(text, folder.c_str(), folder.size() + 1);
  return text;
}
