// Telling how this process was started (see service_launch.h).
#include "shared/platform/service_launch.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "shared/platform/service_manager.h"

// Works out from environment variables whether systemd, the fallback back-end or neither started
// the process, and builds the environment that leads to the fallback answer. ReadServiceLaunch
// decides for a given block and process id; DetectServiceLaunch applies it once to the real
// environment and keeps the result, because it then removes the markers.
// BuildFallbackServiceEnvironment writes the same markers that ReadServiceLaunch looks for.
extern char** environ;

namespace {

constexpr char kNotifySocketVariable[] = "NOTIFY_SOCKET";
constexpr char kExecPidVariable[] = "SYSTEMD_EXEC_PID";

// Whether the entry is NAME=value.
bool IsVariable(const char* entry, const char* name) {
  size_t length = std::strlen(name);
  // The '=' test keeps BRINDLOW_SERVICE from matching BRINDLOW_SERVICE_FOLDER, whose name begins
  // the same way.
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The value of NAME=value in the block, or null.
const char* FindVariable(const char* const* environment, const char* name) {
  if (environment == nullptr) return nullptr;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    // The result points into the entry itself, and "NAME=" gives an empty text, not null.
    if (IsVariable(*entry, name)) return *entry + std::strlen(name) + 1;
  }
  return nullptr;
}

}  // namespace

ServiceLaunch ReadServiceLaunch(const char* const* environment, int pid) {
  ServiceLaunch launch;
  const char* notifySocket = FindVariable(environment, kNotifySocketVariable);
  if (notifySocket != nullptr && notifySocket[0] != 0) {
    const char* execPid = FindVariable(environment, kExecPidVariable);
    // For pid 4242, a value of "4242" means systemd, while "17" falls through to the marker check
    // below.
    if (execPid == nullptr || std::atoi(execPid) == pid) {
      launch.kind = ServiceLaunchKind::kSystemd;
      return launch;
    }
  }
  const char* marker = FindVariable(environment, kServiceMarkerVariable);
  if (marker != nullptr && IsValidServiceName(marker)) {
    launch.kind = ServiceLaunchKind::kFallback;
    launch.serviceName = marker;
    const char* folder = FindVariable(environment, kServiceFolderVariable);
    launch.recordFolder = folder != nullptr ? folder : "";
    // An empty folder stays empty; adding the slash would turn it into the root folder.
    if (!launch.recordFolder.empty() && launch.recordFolder.back() != '/') {
      launch.recordFolder += '/';
    }
  }
  return launch;
}

const ServiceLaunch& DetectServiceLaunch() {
  static std::once_flag once;
  static ServiceLaunch launch;
  std::call_once(once, [] {
    // The strings are copied into launch before the markers go, so the order matters. This changes
    // the process's environment, so the first call belongs before other threads read it.
    launch = ReadServiceLaunch(environ, static_cast<int>(getpid()));
    unsetenv(kServiceMarkerVariable);
    unsetenv(kServiceFolderVariable);
  });
  return launch;
}

char* const* BuildFallbackServiceEnvironment(const char* name, const char* folder,
                                             const char* const* environment,
                                             std::vector<std::string>* storage,
                                             std::vector<char*>* pointers) {
  storage->clear();
  if (environment != nullptr) {
    for (const char* const* entry = environment; *entry != nullptr; ++entry) {
      // A leftover NOTIFY_SOCKET could make the new program take itself for a systemd service,
      // since that check comes first, and an old marker would be found before the new one.
      if (IsVariable(*entry, kNotifySocketVariable) || IsVariable(*entry, kExecPidVariable) ||
          IsVariable(*entry, kServiceMarkerVariable) || IsVariable(*entry, kServiceFolderVariable)) {
        continue;
      }
      storage->emplace_back(*entry);
    }
  }
  storage->push_back(std::string(kServiceMarkerVariable) + "=" + name);
  storage->push_back(std::string(kServiceFolderVariable) + "=" + folder);
  pointers->clear();
  // Pointers are taken only once storage is complete, because a growing vector moves its strings.
  // The result holds while both vectors stay unchanged.
  for (std::string& entry : *storage) pointers->push_back(entry.data());
  pointers->push_back(nullptr);
  return pointers->data();
}
