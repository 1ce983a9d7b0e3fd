// Choosing the service back-end, and what both back-ends share (see service_manager.h).
#include "shared/platform/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "shared/platform/fallback_service_manager.h"
#include "shared/platform/program_image.h"
#include "shared/platform/service_signal_thread.h"
#include "shared/platform/systemd_service_manager.h"

namespace {

// Longer names gain nothing and would crowd the file names built from them.
constexpr size_t kMaxServiceNameLength = 128;

// Guards currentSettings. The settings hold strings, so they are copied in and out whole under the
// lock, and CreateServiceBackend then works on its own copy without holding it.
std::mutex settingsMutex;
ServiceBackendSettings currentSettings;

// One table serves both directions: ServiceStateName looks up the text by state,
// ParseServiceStatusText the state by text. A new state needs a row here.
struct StateName {
  ServiceRunState state;
  const char* name;
};

// Longer names first where one begins another, so that text parsing finds the right one.
constexpr StateName kStateNames[] = {
    {ServiceRunState::kStartPending, "Start pending"},
    {ServiceRunState::kStopPending, "Stop pending"},
    {ServiceRunState::kContinuePending, "Continue pending"},
    {ServiceRunState::kPausePending, "Pause pending"},
    {ServiceRunState::kStopped, "Stopped"},
    {ServiceRunState::kRunning, "Running"},
    {ServiceRunState::kPaused, "Paused"},
};

std::string DefaultRecordFolder() {
  std::string program;
  if (!GetRunningProgramPath(&program)) return std::string("./") + kFallbackRecordSubfolder;
  // Keeps the slash: "/opt/app/kovra" gives "/opt/app/data/services/". Without any slash, rfind's
  // npos plus one wraps to 0 and the subfolder stands alone as a relative path.
  return program.substr(0, program.rfind('/') + 1) + kFallbackRecordSubfolder;
}

}  // namespace

void SetServiceBackendSettings(const ServiceBackendSettings& settings) {
  std::lock_guard<std::mutex> hold(settingsMutex);
  currentSettings = settings;
}

ServiceBackendSettings GetServiceBackendSettings() {
  std::lock_guard<std::mutex> hold(settingsMutex);
  return currentSettings;
}

// sd_booted returns a negative number on failure, which counts here as not running systemd.
bool SystemdIsRunning() { return sd_booted() > 0; }

// QZV_SERVICE_BACKEND ("systemd" or "fallback") pins the automatic choice: an
// administrator keeps a copy's services out of systemd's folder, and the tests keep their
// installs in the folder they work in on a machine that runs systemd.
static ServiceBackendChoice AutomaticChoice() {
  // Any value other than the two exact words, in lower case, is treated like an unset variable and
  // leaves the choice to detection.
  const char* pinned = std::getenv(kServiceBackendVariable);
  if (pinned != nullptr && std::strcmp(pinned, "fallback") == 0) return ServiceBackendChoice::kFallback;
  if (pinned != nullptr && std::strcmp(pinned, "systemd") == 0) return ServiceBackendChoice::kSystemd;
  return SystemdIsRunning() ? ServiceBackendChoice::kSystemd : ServiceBackendChoice::kFallback;
}

std::unique_ptr<ServiceBackend> CreateServiceBackend() {
  ServiceBackendSettings settings = GetServiceBackendSettings();
  // The variable is consulted only for kAutomatic, so a back-end set through
  // SetServiceBackendSettings wins over it.
  if (settings.choice == ServiceBackendChoice::kAutomatic) settings.choice = AutomaticChoice();
  bool systemd = settings.choice == ServiceBackendChoice::kSystemd;
  if (systemd) {
    return std::make_unique<SystemdServiceManager>(
        settings.unitFolder.empty() ? kSystemdUnitFolder : settings.unitFolder.c_str());
  }
  std::string folder = settings.recordFolder.empty() ? DefaultRecordFolder() : settings.recordFolder;
  return std::make_unique<FallbackServiceManager>(folder.c_str());
}

bool IsValidServiceName(const char* name) {
  // Refusing a leading '.' rules out "." and "..", and a leading '-' could be taken for an option
  // on a command line.
  if (name == nullptr || name[0] == 0 || name[0] == '.' || name[0] == '-') return false;
  size_t length = 0;
  for (const char* at = name; *at != 0; ++at, ++length) {
    char c = *at;
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '.';
    // length counts the bytes before this one, so a name of 128 bytes passes and the 129th byte
    // fails. '/' is not among the allowed bytes, which keeps a name within one folder.
    if (!allowed || length >= kMaxServiceNameLength) return false;
  }
  return true;
}

bool HasControlByte(const std::string& text) {
  // Read as unsigned, because where char is signed the bytes of UTF-8 letters would be negative
  // and pass for control bytes.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Each control byte becomes one blank, so the length stays the same: "a\r\nb" turns into "a", two
// blanks and "b".
std::string OneLine(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  return out;
}

// Goes through SignalForServiceRequest instead of naming signals here, so that sender and receiver
// share one mapping. kContinue leaves the switch for the last return, which gives every path a
// result.
int SignalForControl(ServiceControlRequest control) {
  switch (control) {
    case ServiceControlRequest::kStop:
      return SignalForServiceRequest(ServiceSignalRequest::kStop);
    case ServiceControlRequest::kPause:
      return SignalForServiceRequest(ServiceSignalRequest::kPause);
    case ServiceControlRequest::kContinue:
      break;
  }
  return SignalForServiceRequest(ServiceSignalRequest::kContinue);
}

const char* ServiceStateName(ServiceRunState state) {
  for (const StateName& entry : kStateNames) {
    if (entry.state == state) return entry.name;
  }
  // This word is not in the table, so ParseServiceStatusText refuses a line that begins with it.
  return "Unknown";
}

// For kStartPending, 3 and 5000 the text is "Start pending (check point 3, wait hint 5000 ms)";
// for kRunning it is just "Running" and the numbers are dropped. A change of wording must be
// matched in ParseServiceStatusText.
std::string FormatServiceStatusText(ServiceRunState state, int32_t checkPoint,
                                    int32_t waitHintMs) {
  std::string text = ServiceStateName(state);
  bool pending = state == ServiceRunState::kStartPending || state == ServiceRunState::kStopPending ||
                 state == ServiceRunState::kContinuePending ||
                 state == ServiceRunState::kPausePending;
  if (pending) {
    // Large enough for any values: 30 fixed characters, two numbers of at most 11 each and the
    // terminator make 53.
    char details[80];
    std::snprintf(details, sizeof details, " (check point %d, wait hint %d ms)", checkPoint,
                  waitHintMs);
    text += details;
  }
  return text;
}

// Fills in state, check point and wait hint only; exitCode and processId keep the caller's values,
// and on false nothing in status is changed.
bool ParseServiceStatusText(const std::string& text, ServiceStatus* status) {
  for (const StateName& entry : kStateNames) {
    size_t length = std::strlen(entry.name);
    // The name must end the text or be followed by a blank, so "Runningx" is no match.
    // text[length] is read only after the name has matched, so it stays within the string.
    if (text.compare(0, length, entry.name) != 0 ||
        (text.size() != length && text[length] != ' ')) {
      continue;
    }
    status->state = entry.state;
    int checkPoint = 0;
    int waitHint = 0;
    // sscanf may store the check point and then fail on the wait hint, as for "Start pending
    // (check point 3", so both are set back to 0 unless both were read.
    if (std::sscanf(text.c_str() + length, " (check point %d, wait hint %d ms)", &checkPoint,
                    &waitHint) != 2) {
      checkPoint = 0;
      waitHint = 0;
    }
    status->checkPoint = checkPoint;
    status->waitHintMs = waitHint;
    return true;
  }
  return false;
}
