// The systemd service back-end (see systemd_service_manager.h).
#include "shared/platform/systemd_service_manager.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "shared/platform/child_process.h"
#include "shared/platform/file_replacement.h"
#include "shared/platform/file_system.h"
#include "shared/platform/systemd_unit_file.h"
#include "shared/platform/text_lines.h"

namespace {

// Turns service operations into files in the unit folder and runs of systemctl. An operation first
// passes CheckInstalled, which validates the name and looks for the unit file; RunSystemctl then
// builds the argument vector, collects both output streams and reduces the result to a
// ServiceError. Start and SendControl go through QueryStatus first and decide from the state it
// derives. The object holds nothing but the folder path, so what is installed or running is read
// afresh on each call. A changed unit file needs a daemon-reload after it, or systemd keeps
// working from the old text.
constexpr char kSystemctl[] = "systemctl";
constexpr char kUnitSuffix[] = ".service";
// systemctl's exit status for a unit that is not installed (LSB "program is not
// installed").
constexpr int32_t kSystemctlNoSuchUnit = 5;
// A unit file is a page of text; anything much larger is not ours.
constexpr size_t kMaxUnitSize = 64 * 1024;

// Keeps success and denied access apart; the other file errors become kOther, so a caller can't
// tell a full disk from a bad path.
ServiceError FromFsError(FsError error) {
  if (error == FsError::kNone) return ServiceError::kNone;
  if (error == FsError::kAccessDenied) return ServiceError::kAccessDenied;
  return ServiceError::kOther;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Maps a failed run to an error, and the order decides. The time-out comes first because a child
// that was cut short may have left partial text. Message text is then tried before the exit
// status, since status 1 covers many causes: "Interactive authentication required." gives
// kAccessDenied, "Unit x.service is masked." gives kDisabled, and status 5 gives kNoSuchService
// even without a known phrase.
ServiceError FromSystemctlFailure(const ChildExit& exit, const std::string& errors) {
  if (exit.timedOut) return ServiceError::kTimeout;
  if (Contains(errors, "Access denied") || Contains(errors, "authentication required") ||
      Contains(errors, "Permission denied")) {
    return ServiceError::kAccessDenied;
  }
  if (Contains(errors, "masked")) return ServiceError::kDisabled;
  if (exit.code == kSystemctlNoSuchUnit || Contains(errors, "not found") ||
      Contains(errors, "not loaded")) {
    return ServiceError::kNoSuchService;
  }
  return ServiceError::kOther;
}

// "Key=Value" lines of "systemctl show".
std::string ShowValue(const std::string& output, const char* key) {
  // The "=" belongs to the prefix, so a longer key that starts the same way doesn't match. The
  // first matching line ends the scan; a missing key and an empty value both give "".
  const std::string prefix = std::string(key) + "=";
  std::string value;
  ForEachTextLine(output, [&](std::string_view line) {
    if (line.substr(0, prefix.size()) != prefix) return true;
    value = line.substr(prefix.size());
    return false;
  });
  return value;
}

}  // namespace

// A null or empty folder selects the default, so back() has a character to look at. "/tmp/units"
// becomes "/tmp/units/", which UnitPath relies on when it simply joins the parts.
SystemdServiceManager::SystemdServiceManager(const char* folder)
    : unitFolder(folder != nullptr && folder[0] != 0 ? folder : kSystemdUnitFolder) {
  if (unitFolder.back() != '/') unitFolder += '/';
}

// Joins without checking: the name must be non-null and already accepted by IsValidServiceName, as
// CheckInstalled ensures for the operations here.
std::string SystemdServiceManager::UnitPath(const char* name) const {
  return unitFolder + name + kUnitSuffix;
}

ServiceError SystemdServiceManager::RunSystemctl(std::initializer_list<const char*> arguments,
                                                 const char* name, std::string* output) {
  // argv stores a pointer into this string, so it must outlive the child run and stay unchanged
  // after c_str() is taken.
  std::string unit = name != nullptr ? std::string(name) + kUnitSuffix : std::string();
  std::vector<const char*> argv = {kSystemctl, "--no-ask-password"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (name != nullptr) argv.push_back(unit.c_str());
  // The vector ends with a null pointer, as exec expects. Start on "x" yields systemctl,
  // --no-ask-password, start, --no-block, x.service, null.
  argv.push_back(nullptr);
  std::string errors;
  ChildExit exit;
  int error = 0;
  int pid = RunChildCapturing(
      argv.data(), ChildSpawnOptions(), kSystemctlTimeoutMs,
      [&](ChildStream stream, const char* bytes, size_t count) {
        if (stream == ChildStream::kError) {
          errors.append(bytes, count);
        } else if (output != nullptr) {
          output->append(bytes, count);
        }
      },
      &exit, &error);
  // A negative pid means that no child ran, so there is no exit status or message to map, just the
  // errno value.
  if (pid < 0) return error == EACCES ? ServiceError::kAccessDenied : ServiceError::kOther;
  if (exit.exited && exit.code == 0 && !exit.timedOut) return ServiceError::kNone;
  return FromSystemctlFailure(exit, errors);
}

// The gate for the other operations. The link itself is examined, not its target, so a symbolic
// link under the unit's name answers kInvalidParameter and is neither rewritten nor removed. A
// failed lookup of whatever kind counts as not installed.
ServiceError SystemdServiceManager::CheckInstalled(const char* name) {
  if (!IsValidServiceName(name)) return ServiceError::kInvalidParameter;
  FileStatus status;
  if (FsLinkStat(UnitPath(name).c_str(), &status) != FsError::kNone) {
    return ServiceError::kNoSuchService;
  }
  return IsRegularMode(status.mode) ? ServiceError::kNone : ServiceError::kInvalidParameter;
}

ServiceError SystemdServiceManager::Exists(const char* name) { return CheckInstalled(name); }

ServiceError SystemdServiceManager::WriteUnit(const ServiceDefinition& definition) {
  std::string text;
  if (!IsValidServiceName(definition.name.c_str()) || !BuildSystemdUnit(definition, &text)) {
    return ServiceError::kInvalidParameter;
  }
  FileStatus folder;
  if (FsStat(unitFolder.c_str(), &folder) != FsError::kNone || !IsDirectoryMode(folder.mode)) {
    return ServiceError::kOther;
  }
  std::string path = UnitPath(definition.name.c_str());
  // For "x" the temporary name starts with ".x.service." and ends in ".tmp", so it lacks the
  // suffix of a service unit while it is being written.
  std::string prefix = "." + definition.name + kUnitSuffix + ".";
  FsFileReplacement replacement;
  FsError error = replacement.Begin(path.c_str(), kSystemdUnitMode, prefix.c_str(), ".tmp");
  if (error != FsError::kNone) return FromFsError(error);
  // The umask may have narrowed the mode; systemd's tools read units as other users too.
  if (!FsStreamChangePermissions(replacement.Stream(), kSystemdUnitMode) ||
      !replacement.Write(text.data(), text.size())) {
    return ServiceError::kOther;
  }
  return FromFsError(replacement.Commit(FsRenameMode::kReplace));
}

ServiceError SystemdServiceManager::Create(const ServiceDefinition& definition) {
  ServiceError installed = CheckInstalled(definition.name.c_str());
  if (installed == ServiceError::kNone) return ServiceError::kExists;
  // Just kNoSuchService lets the creation go on; an invalid name or a non-regular file in the
  // unit's place is handed back before anything is written.
  if (installed != ServiceError::kNoSuchService) return installed;
  ServiceError error = WriteUnit(definition);
  if (error == ServiceError::kNone) error = RunSystemctl({"daemon-reload"}, nullptr, nullptr);
  if (error == ServiceError::kNone && definition.automaticStart) {
    error = RunSystemctl({"enable"}, definition.name.c_str(), nullptr);
  }
  // Reached after a failed write, reload or enable alike. The results of the clean-up are dropped
  // so that the caller gets the first error.
  if (error != ServiceError::kNone) {
    // No half-installed service: a unit systemd would not take is taken back.
    FsRemoveFile(UnitPath(definition.name.c_str()).c_str());
    RunSystemctl({"daemon-reload"}, nullptr, nullptr);
  }
  return error;
}

ServiceError SystemdServiceManager::Update(const ServiceDefinition& definition) {
  ServiceError installed = CheckInstalled(definition.name.c_str());
  if (installed != ServiceError::kNone) return installed;
  ServiceError error = WriteUnit(definition);
  if (error != ServiceError::kNone) return error;
  return RunSystemctl({"daemon-reload"}, nullptr, nullptr);
}

ServiceError SystemdServiceManager::Remove(const char* name) {
  ServiceError installed = CheckInstalled(name);
  if (installed != ServiceError::kNone) return installed;
  // Both may fail for a unit that never ran or was never enabled; the unit goes anyway.
  RunSystemctl({"stop"}, name, nullptr);
  RunSystemctl({"disable"}, name, nullptr);
  FsError error = FsRemoveFile(UnitPath(name).c_str());
  // A unit that vanished since the check is what the caller wanted, so kNotFound goes on to the
  // reload.
  if (error != FsError::kNone && error != FsError::kNotFound) return FromFsError(error);
  RunSystemctl({"daemon-reload"}, nullptr, nullptr);
  return ServiceError::kNone;
}

ServiceError SystemdServiceManager::ReadConfiguration(const char* name,
                                                      ServiceConfiguration* configuration) {
  ServiceError installed = CheckInstalled(name);
  if (installed != ServiceError::kNone) return installed;
  std::string text;
  if (!FsReadSmallFile(UnitPath(name).c_str(), kMaxUnitSize, &text)) {
    return ServiceError::kAccessDenied;
  }
  if (!ParseSystemdUnit(text, configuration)) return ServiceError::kOther;
  // "is-enabled" answers with a failure status for a disabled unit; its word counts.
  std::string output;
  RunSystemctl({"is-enabled"}, name, &output);
  // Compares seven characters, so the newline after the word doesn't matter and "enabled-runtime"
  // counts too. Empty output, as after a failed run, reads as not automatic.
  configuration->automaticStart = output.compare(0, 7, "enabled") == 0;
  return ServiceError::kNone;
}

ServiceError SystemdServiceManager::QueryStatus(const char* name, ServiceStatus* status) {
  ServiceError installed = CheckInstalled(name);
  if (installed != ServiceError::kNone) return installed;
  std::string output;
  ServiceError error = RunSystemctl(
      {"show", "--property=LoadState,ActiveState,StatusText,MainPID,ExecMainStatus"}, name,
      &output);
  if (error != ServiceError::kNone) return error;
  // The unit file can exist while systemd hasn't loaded it; "show" may still succeed then, so
  // LoadState has to be looked at.
  if (ShowValue(output, "LoadState") == "not-found") return ServiceError::kNoSuchService;
  *status = ServiceStatus();
  std::string active = ShowValue(output, "ActiveState");
  ServiceStatus reported;
  bool hasReport = ParseServiceStatusText(ShowValue(output, "StatusText"), &reported);
  if (active == "active" || active == "reloading") {
    status->state = ServiceRunState::kRunning;
    // Only the service knows that it is paused; systemd shows what it published.
    if (hasReport && (reported.state == ServiceRunState::kPaused ||
                      reported.state == ServiceRunState::kPausePending ||
                      reported.state == ServiceRunState::kContinuePending)) {
      *status = reported;
    }
  } else if (active == "activating") {
    status->state = ServiceRunState::kStartPending;
  } else if (active == "deactivating") {
    status->state = ServiceRunState::kStopPending;
  } else {
    status->state = ServiceRunState::kStopped;
  }
  // Progress figures count only if the published line agrees with the state chosen above.
  // "deactivating" with "Stop pending (check point 3, wait hint 15000 ms)" gives 3 and 15000;
  // "inactive" with "Paused" keeps the defaults.
  if (hasReport && reported.state == status->state) {
    status->checkPoint = reported.checkPoint;
    status->waitHintMs = reported.waitHintMs;
  }
  // Set last, because a paused report replaces the whole status above. A missing value converts to
  // 0.
  status->processId = std::atoi(ShowValue(output, "MainPID").c_str());
  status->exitCode = std::atoi(ShowValue(output, "ExecMainStatus").c_str());
  return ServiceError::kNone;
}

ServiceError SystemdServiceManager::Start(const char* name) {
  ServiceStatus status;
  ServiceError error = QueryStatus(name, &status);
  if (error != ServiceError::kNone) return error;
  // Pending and paused states are refused as well, not just a running service.
  if (status.state != ServiceRunState::kStopped) return ServiceError::kAlreadyRunning;
  // With --no-block, success means that the start job was queued; callers must poll QueryStatus to
  // learn whether the service came up.
  return RunSystemctl({"start", "--no-block"}, name, nullptr);
}

ServiceError SystemdServiceManager::SendControl(const char* name, ServiceControlRequest control) {
  ServiceStatus status;
  ServiceError error = QueryStatus(name, &status);
  if (error != ServiceError::kNone) return error;
  if (status.state == ServiceRunState::kStopped) return ServiceError::kNotActive;
  if (control == ServiceControlRequest::kStop) {
    // A second stop is refused while one is under way, but a stop during start-up is allowed.
    if (status.state == ServiceRunState::kStopPending) return ServiceError::kCannotAcceptControl;
    return RunSystemctl({"stop", "--no-block"}, name, nullptr);
  }
  // Pause and continue are held back during start-up and shutdown, when the process may not have
  // its signal handling in place; an unhandled SIGUSR1 or SIGUSR2 ends a process by default.
  if (status.state == ServiceRunState::kStartPending || status.state == ServiceRunState::kStopPending) {
    return ServiceError::kCannotAcceptControl;
  }
  // The signal the service's signal thread reads as this control ("--signal=SIGUSR1").
  const std::string signal =
      std::string("--signal=SIG") + sigabbrev_np(SignalForControl(control));
  return RunSystemctl({"kill", "--kill-whom=main", signal.c_str()}, name, nullptr);
}
