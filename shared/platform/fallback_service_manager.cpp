// The fallback service back-end (see fallback_service_manager.h).
#include "shared/platform/fallback_service_manager.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shared/platform/child_process.h"
#include "shared/platform/file_lock.h"
#include "shared/platform/file_replacement.h"
#include "shared/platform/file_system.h"
#include "shared/platform/monotonic_clock.h"
#include "shared/platform/process_identity.h"
#include "shared/platform/service_launch.h"
#include "shared/platform/text_lines.h"

// Keeps each service as a few small files in one folder and runs its program as a detached child
// process. An operation that changes something makes the folder ready, takes its lock, reads the
// record and then touches files or signals; the existence, configuration and status queries read
// without the lock. A process counts as the service while its pid, start time and program path all
// match. The two free functions at the end work on the calling process: one publishes the state
// line that status queries read, the other clears that process's own run files.
extern char** environ;

namespace {

constexpr char kRecordSuffix[] = ".service";
constexpr char kPidSuffix[] = ".pid";
constexpr char kStateSuffix[] = ".state";
constexpr char kConsoleSuffix[] = ".console";
constexpr char kLockName[] = "services.lock";
constexpr char kAutomaticStart[] = "auto";
constexpr char kDemandStart[] = "demand";
// Records, pid and state files are a few lines; anything larger is not ours.
constexpr size_t kMaxFileSize = 16 * 1024;
// With the 15000 ms removal wait this makes about 300 looks at the process before the wait gives
// up.
constexpr int32_t kEndPollMs = 50;
constexpr int64_t kNanosecondsPerMs = 1000000;

bool ReadSmallFile(const std::string& path, std::string* text) {
  return FsReadSmallFile(path.c_str(), kMaxFileSize, text);
}

// Writes a temporary file and renames it over the target, so a reader without the lock sees the
// old text or the new one, not a half. The && keeps a short write from being committed; the old
// file then stays.
bool WriteWholeFile(const std::string& path, const std::string& text) {
  FsFileReplacement replacement;
  if (replacement.Begin(path.c_str(), kServiceFileMode, ".service-", ".tmp") != FsError::kNone) {
    return false;
  }
  return replacement.Write(text.data(), text.size()) &&
         replacement.Commit(FsRenameMode::kReplace) == FsError::kNone;
}

// "<pid> <start time>" at the front of a pid or state file.
bool ParseProcessLine(const std::string& text, int* pid, uint64_t* startTime, const char** rest) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Zero and negative values are refused because kill() takes them as process groups, not as one
  // process. A pid with no space after it, such as "812\n", is refused too.
  if (end == text.c_str() || value <= 0 || value > INT32_MAX || *end != ' ') return false;
  const char* at = end + 1;
  unsigned long long start = std::strtoull(at, &end, 10);
  if (end == at) return false;
  *pid = static_cast<int>(value);
  *startTime = start;
  // Points into the caller's text, which must outlive it. For "812 5000 4 0 0 0" the pid is 812,
  // the start time 5000 and the rest " 4 0 0 0".
  if (rest != nullptr) *rest = end;
  return true;
}

// Must come from the same source as the start time SpawnService records for its child, because
// ReadReportedState compares the two for equality.
uint64_t OwnStartTime() {
  uint64_t startTime = 0;
  ReadProcessStartTime(static_cast<int>(getpid()), &startTime);
  return startTime;
}

// A null or empty folder stays empty instead of becoming "/", so PrepareFolder can refuse it and
// nothing is created in the root.
std::string FolderWithSlash(const char* folder) {
  std::string out = folder != nullptr ? folder : "";
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

// Holds the folder's lock for one operation.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    // The lock file lies inside the folder, so PrepareFolder has to succeed first. A file that
    // cannot be opened and a lock that cannot be taken both leave held false.
    held = lock.Open((folder + kLockName).c_str()) == FsError::kNone && lock.Lock();
  }
  bool Held() const { return held; }

 private:
  FileLock lock;
  bool held = false;
};

ServiceError FromSpawnError(int error) {
  if (error == ENOENT || error == ENOTDIR) return ServiceError::kProgramNotFound;
  if (error == EACCES || error == EPERM) return ServiceError::kAccessDenied;
  return ServiceError::kOther;
}

}  // namespace

// The parsed form of a record file. ReadRecord refuses one with no program or no working folder,
// so the work run under the lock can rely on both being set.
struct FallbackServiceManager::Record {
  std::string name;
  std::string displayName;
  std::string programPath;
  std::string workingFolder;
  bool automaticStart = false;
};

// The pid alone is not enough to know a process by, since the system hands pids out again; the
// start time tells the two holders apart.
struct FallbackServiceManager::RunningProcess {
  int pid = 0;
  uint64_t startTime = 0;
};

FallbackServiceManager::FallbackServiceManager(const char* recordFolder)
    : folder(FolderWithSlash(recordFolder)) {}

// Joins without a separator, as the folder already ends with one: "data/services/" and "mail" with
// ".pid" give "data/services/mail.pid". The name must have passed IsValidServiceName, or one with
// slashes could lead out of the folder.
std::string FallbackServiceManager::FilePath(const char* name, const char* suffix) const {
  return folder + name + suffix;
}

ServiceError FallbackServiceManager::PrepareFolder(bool create) {
  if (folder.empty()) return ServiceError::kInvalidParameter;
  FileStatus status;
  FsError error = FsLinkStat(folder.c_str(), &status);
  if (error == FsError::kNotFound || error == FsError::kNotDirectory) {
    // Without the folder there can be no record, so callers that do not create it get the same
    // answer as for an unknown name.
    if (!create) return ServiceError::kNoSuchService;
    // Every missing folder on the way is made private too (data/ holds more secrets).
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
      // The search starts at 1 to pass over a leading slash, and the folder's closing slash makes
      // the last round create the folder itself: "/a/b/" makes "/a", then "/a/b". Folders that
      // exist already are accepted as they are.
      FsError made = FsMakeDirectory(folder.substr(0, slash).c_str(), kServiceFolderMode);
      if (made != FsError::kNone && made != FsError::kExists) {
        return made == FsError::kAccessDenied ? ServiceError::kAccessDenied : ServiceError::kOther;
      }
    }
    // Looked up again so that the checks below judge what is on disk now, also when another
    // process created the folder first.
    error = FsLinkStat(folder.c_str(), &status);
  }
  if (error != FsError::kNone) return ServiceError::kOther;
  // A folder owned by another user is refused, as its owner could swap the records and pid files
  // that decide what is run and signalled.
  if (!IsDirectoryMode(status.mode) || status.ownerId != FsCurrentUserId()) {
    return ServiceError::kAccessDenied;
  }
  // Any group or other permission bit is taken away: 0755 & 077 is 055, so the mode is set to
  // 0700, while 0700 & 077 is 0 and needs no change.
  if ((status.mode & 077) != 0 && FsChangePermissions(folder.c_str(), kServiceFolderMode) != FsError::kNone) {
    return ServiceError::kAccessDenied;
  }
  return ServiceError::kNone;
}

ServiceError FallbackServiceManager::ReadRecord(const char* name, Record* record) {
  if (!IsValidServiceName(name)) return ServiceError::kInvalidParameter;
  std::string text;
  // Every failure to read the file counts as an unknown service, not just a missing one.
  if (!ReadSmallFile(FilePath(name, kRecordSuffix), &text)) return ServiceError::kNoSuchService;
  *record = Record();
  record->name = name;
  ForEachTextLine(text, [record](std::string_view line) {
    // Splits at the first '=', so a value may hold more of them: "program=/opt/a=b" gives
    // "/opt/a=b". Unknown keys are passed over, the "name" line among them, since the name comes
    // from the caller. When a key is repeated, the last line wins.
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string_view::npos) return true;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "display") {
      record->displayName = value;
    } else if (key == "program") {
      record->programPath = value;
    } else if (key == "folder") {
      record->workingFolder = value;
    } else if (key == "start") {
      record->automaticStart = value == kAutomaticStart;
    }
    return true;
  });
  if (record->programPath.empty() || record->workingFolder.empty()) return ServiceError::kOther;
  return ServiceError::kNone;
}

ServiceError FallbackServiceManager::WriteRecord(const Record& record) {
  // The record has one value per line, so a line break inside a path would add a line of its own,
  // and a second "program=" line would win on reading. Paths with control bytes are therefore
  // refused, whereas the display name is just put on one line.
  if (!IsValidServiceName(record.name.c_str()) || record.programPath.empty() ||
      record.programPath[0] != '/' || record.workingFolder.empty() ||
      HasControlByte(record.programPath) || HasControlByte(record.workingFolder)) {
    return ServiceError::kInvalidParameter;
  }
  std::string text = "# Service record; the next install rewrites it.\n";
  text += "name=" + record.name + "\n";
  text += "display=" + OneLine(record.displayName) + "\n";
  text += "program=" + record.programPath + "\n";
  text += "folder=" + record.workingFolder + "\n";
  text += std::string("start=") + (record.automaticStart ? kAutomaticStart : kDemandStart) + "\n";
  return WriteWholeFile(FilePath(record.name.c_str(), kRecordSuffix), text) ? ServiceError::kNone
                                                                            : ServiceError::kOther;
}

// Call it with the folder's lock held, because it deletes files that a start may be writing. The
// process fields may be filled in even when the answer is false; use them after true alone.
bool FallbackServiceManager::FindRunningProcess(const char* name, const Record& record,
                                                RunningProcess* process) {
  std::string text;
  if (!ReadSmallFile(FilePath(name, kPidSuffix), &text)) return false;
  if (ParseProcessLine(text, &process->pid, &process->startTime, nullptr) &&
      IsSameLiveProcess(process->pid, process->startTime, record.programPath.c_str())) {
    return true;
  }
  FsRemoveFile(FilePath(name, kPidSuffix).c_str());
  // The state line belongs to the same dead run, so it goes with the pid file.
  FsRemoveFile(FilePath(name, kStateSuffix).c_str());
  return false;
}

void FallbackServiceManager::ReadReportedState(const char* name, const RunningProcess& process,
                                               ServiceStatus* status) {
  *status = ServiceStatus();
  // Start pending is the answer until a matching state line is found; each early return below
  // leaves it in place.
  status->state = ServiceRunState::kStartPending;
  status->processId = process.pid;
  std::string text;
  int pid = 0;
  uint64_t startTime = 0;
  const char* rest = nullptr;
  // A line left by an earlier run is ignored: with process 812 started at 5000, a line beginning
  // "812 4000" does not count.
  if (!ReadSmallFile(FilePath(name, kStateSuffix), &text) ||
      !ParseProcessLine(text, &pid, &startTime, &rest) || pid != process.pid ||
      startTime != process.startTime) {
    return;
  }
  int state = 0;
  int exitCode = 0;
  int checkPoint = 0;
  int waitHint = 0;
  // All four numbers must be there and the state must lie within the enum's range before the cast,
  // so a damaged line cannot yield a state outside it.
  if (std::sscanf(rest, " %d %d %d %d", &state, &exitCode, &checkPoint, &waitHint) != 4 ||
      state < static_cast<int>(ServiceRunState::kStopped) ||
      state > static_cast<int>(ServiceRunState::kPaused)) {
    return;
  }
  status->state = static_cast<ServiceRunState>(state);
  status->exitCode = exitCode;
  status->checkPoint = checkPoint;
  status->waitHintMs = waitHint;
}

ServiceError FallbackServiceManager::Exists(const char* name) {
  Record record;
  return ReadRecord(name, &record);
}

ServiceError FallbackServiceManager::WithLockedRecord(
    const char* name, const std::function<ServiceError(Record&)>& work) {
  ServiceError error = PrepareFolder(false);
  if (error != ServiceError::kNone) return error;
  FolderLock lock(folder);
  if (!lock.Held()) return ServiceError::kAccessDenied;
  Record record;
  // Read after the lock is taken, so that work sees the outcome of whatever operation held the
  // lock before.
  error = ReadRecord(name, &record);
  if (error != ServiceError::kNone) return error;
  return work(record);
}

ServiceError FallbackServiceManager::Create(const ServiceDefinition& definition) {
  // Checked before PrepareFolder, so a bad name leaves no new folders behind.
  if (!IsValidServiceName(definition.name.c_str())) return ServiceError::kInvalidParameter;
  ServiceError error = PrepareFolder(true);
  if (error != ServiceError::kNone) return error;
  FolderLock lock(folder);
  if (!lock.Held()) return ServiceError::kAccessDenied;
  Record record;
  // A record that cannot be read or lacks its program or folder does not count as existing; the
  // new one replaces it.
  if (ReadRecord(definition.name.c_str(), &record) == ServiceError::kNone) return ServiceError::kExists;
  record = Record();
  record.name = definition.name;
  record.displayName = definition.displayName;
  record.programPath = definition.programPath;
  record.workingFolder = definition.workingFolder;
  record.automaticStart = definition.automaticStart;
  return WriteRecord(record);
}

ServiceError FallbackServiceManager::Update(const ServiceDefinition& definition) {
  // The name and the start type stay as the record on disk has them; the definition's start type
  // is not used.
  return WithLockedRecord(definition.name.c_str(), [&](Record& record) {
    record.displayName = definition.displayName;
    record.programPath = definition.programPath;
    record.workingFolder = definition.workingFolder;
    return WriteRecord(record);
  });
}

ServiceError FallbackServiceManager::WaitUntilEnded(const char* name, const Record& record,
                                                    int32_t timeoutMs) {
  // Works in milliseconds: a counter of 120000000000 ns is 120000, and a 15000 ms timeout sets the
  // deadline at 135000. The process is looked up before the clock is checked, so one that has
  // already ended gives kNone even with a timeout of 0.
  int64_t deadline = ReadMonotonicCounter() / kNanosecondsPerMs + timeoutMs;
  RunningProcess process;
  while (FindRunningProcess(name, record, &process)) {
    if (ReadMonotonicCounter() / kNanosecondsPerMs >= deadline) return ServiceError::kTimeout;
    usleep(kEndPollMs * 1000);
  }
  return ServiceError::kNone;
}

ServiceError FallbackServiceManager::Remove(const char* name) {
  return WithLockedRecord(name, [&](Record& record) {
    RunningProcess process;
    if (FindRunningProcess(name, record, &process)) {
      // The folder's lock stays held through the wait. That cannot block the service's own
      // shutdown, because RemoveFallbackRunFiles does not take the lock.
      kill(process.pid, SIGTERM);
      // A service that outlives the wait keeps its record, so that it can still be stopped.
      ServiceError error = WaitUntilEnded(name, record, kFallbackRemoveWaitMs);
      if (error != ServiceError::kNone) return error;
    }
    for (const char* suffix : {kPidSuffix, kStateSuffix, kConsoleSuffix}) {
      FsRemoveFile(FilePath(name, suffix).c_str());
    }
    // The record goes last: if the removal is cut short before this, the service is still known
    // and can be removed again.
    FsError removed = FsRemoveFile(FilePath(name, kRecordSuffix).c_str());
    if (removed == FsError::kNone || removed == FsError::kNotFound) return ServiceError::kNone;
    return removed == FsError::kAccessDenied ? ServiceError::kAccessDenied : ServiceError::kOther;
  });
}

ServiceError FallbackServiceManager::ReadConfiguration(const char* name,
                                                       ServiceConfiguration* configuration) {
  Record record;
  ServiceError error = ReadRecord(name, &record);
  if (error != ServiceError::kNone) return error;
  // Filled in after the record has been read without error, so on failure the caller's
  // configuration is unchanged.
  configuration->programPath = record.programPath;
  configuration->workingFolder = record.workingFolder;
  configuration->automaticStart = record.automaticStart;
  return ServiceError::kNone;
}

ServiceError FallbackServiceManager::QueryStatus(const char* name, ServiceStatus* status) {
  Record record;
  ServiceError error = ReadRecord(name, &record);
  if (error != ServiceError::kNone) return error;
  // Without the lock a stale pid file is only read past, never removed: a start may be
  // writing it at this moment.
  std::string text;
  RunningProcess process;
  if (!ReadSmallFile(FilePath(name, kPidSuffix), &text) ||
      !ParseProcessLine(text, &process.pid, &process.startTime, nullptr) ||
      !IsSameLiveProcess(process.pid, process.startTime, record.programPath.c_str())) {
    *status = ServiceStatus();
    return ServiceError::kNone;
  }
  ReadReportedState(name, process, status);
  return ServiceError::kNone;
}

ServiceError FallbackServiceManager::Start(const char* name) {
  return WithLockedRecord(name, [&](Record& record) {
    return SpawnService(name, record);
  });
}

// Under the folder's lock, with the service's record read.
ServiceError FallbackServiceManager::SpawnService(const char* name, const Record& record) {
  RunningProcess process;
  // Checked under the lock, so two starts at once cannot both find the service stopped and run it
  // twice.
  if (FindRunningProcess(name, record, &process)) return ServiceError::kAlreadyRunning;
  FileStatus folderStatus;
  // Comes before any file is touched, so a refused start keeps the console output of the last run.
  if (!IsExecutableFile(record.programPath.c_str()) ||
      FsStat(record.workingFolder.c_str(), &folderStatus) != FsError::kNone ||
      !IsDirectoryMode(folderStatus.mode)) {
    return ServiceError::kProgramNotFound;
  }
  // FindRunningProcess leaves the state file alone when there is no pid file, so an old one may
  // still be here.
  FsRemoveFile(FilePath(name, kStateSuffix).c_str());

  // Truncated, so it holds one run's output. A failed open does not stop the start.
  int console = FsOpenDescriptor(FilePath(name, kConsoleSuffix).c_str(),
                                 kFsOpenWrite | kFsOpenCreate | kFsOpenTruncate | kFsOpenNoFollow,
                                 kServiceFileMode, nullptr);
  // Both hold the environment handed to SpawnChild and must live until that call returns.
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  ChildSpawnOptions options;
  options.workingFolder = record.workingFolder.c_str();
  options.environment =
      BuildFallbackServiceEnvironment(name, folder.c_str(), environ, &storage, &pointers);
  options.newSession = true;
  options.outputDescriptor = console;
  const char* argv[] = {record.programPath.c_str(), nullptr};
  int spawnError = 0;
  int pid = SpawnChild(argv, options, &spawnError);
  // The child has its own copy; keeping this one would cost the caller a descriptor with each
  // start.
  if (console >= 0) FsCloseDescriptor(console);
  if (pid < 0) return FromSpawnError(spawnError);

  // posix_spawn returns once the program runs, so the start time read now is the
  // service's; the process cannot have been reaped yet, since we are its parent.
  uint64_t startTime = 0;
  ReadProcessStartTime(pid, &startTime);
  char line[64];
  // The longest line is a pid of 10 digits and a start time of 20, with a space, a newline and the
  // closing zero: 33 bytes.
  std::snprintf(line, sizeof line, "%d %llu\n", pid, static_cast<unsigned long long>(startTime));
  bool written = WriteWholeFile(FilePath(name, kPidSuffix), line);
  // Must stay below the start time read: once an ended child is reaped, its pid may pass to
  // another process.
  ReapChildInBackground(pid);
  if (!written) {
    // A service nobody could stop must not run on.
    kill(pid, SIGTERM);
    return ServiceError::kOther;
  }
  return ServiceError::kNone;
}

ServiceError FallbackServiceManager::SendControl(const char* name, ServiceControlRequest control) {
  return WithLockedRecord(name, [&](Record& record) {
    RunningProcess process;
    if (!FindRunningProcess(name, record, &process)) return ServiceError::kNotActive;
    // A stop skips the state check, so a service that has not reported yet can still be ended.
    if (control != ServiceControlRequest::kStop) {
      // Until the service reports that it runs, its signal thread may not be listening,
      // and the pause or continue signal would end it.
      ServiceStatus status;
      ReadReportedState(name, process, &status);
      if (status.state != ServiceRunState::kRunning && status.state != ServiceRunState::kPaused &&
          status.state != ServiceRunState::kPausePending &&
          status.state != ServiceRunState::kContinuePending) {
        return ServiceError::kCannotAcceptControl;
      }
    }
    if (kill(process.pid, SignalForControl(control)) == 0) return ServiceError::kNone;
    if (errno == EPERM) return ServiceError::kAccessDenied;
    // The process ended between the lookup and the signal.
    return ServiceError::kNotActive;
  });
}

bool WriteFallbackState(const char* folder, const char* name, const ServiceStatusReport& report) {
  if (!IsValidServiceName(name)) return false;
  std::string path = FolderWithSlash(folder) + name + kStateSuffix;
  char line[160];
  // Six numbers with their separators and the closing zero take at most 81 bytes. The start time
  // goes in beside the pid so that a later process with the same pid does not inherit this state.
  std::snprintf(line, sizeof line, "%d %llu %d %d %d %d\n", static_cast<int>(getpid()),
                static_cast<unsigned long long>(OwnStartTime()), static_cast<int>(report.state),
                report.exitCode, report.checkPoint, report.waitHintMs);
  return WriteWholeFile(path, line);
}

void RemoveFallbackRunFiles(const char* folder, const char* name) {
  if (!IsValidServiceName(name)) return;
  std::string base = FolderWithSlash(folder) + name;
  for (const char* suffix : {kStateSuffix, kPidSuffix}) {
    std::string text;
    int pid = 0;
    uint64_t startTime = 0;
    // A file that names another pid is left alone, since it may belong to a newer run of the
    // service.
    if (ReadSmallFile(base + suffix, &text) && ParseProcessLine(text, &pid, &startTime, nullptr) &&
        pid == static_cast<int>(getpid())) {
      FsRemoveFile((base + suffix).c_str());
    }
  }
}
