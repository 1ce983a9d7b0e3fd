// The command line's admin client and the way to a running copy through its admin
// endpoint (see admin_command_line.h).
#include "shared/application/admin_command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/service/service_control.h"
#include "shared/application/service_application.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/threads/shared_mutex.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/admin/service_client.h"

namespace {

// Sends one admin action to a running instance, or stops that instance, over its admin endpoint.
// Both paths parse the arguments, let ResolveAdminEndpoint merge them with the settings file and
// the environment, and then drive a CServiceClient. RunAdminCommand logs a masked line and prints
// the reply, while StopThroughAdminEndpoint probes the single-instance lock before it sends
// anything and again after the stop. The order inside ResolveAdminEndpoint matters: the file's
// values are read first so that the options can replace them.
constexpr char kAnyAddress[] = "0.0.0.0";
// The query variables of the admin verbs that carry a password.
constexpr const char* const kSecretParams[] = {"p", "password", "adminpass"};
constexpr char kPasswordVariableSuffix[] = "_ADMIN_PASSWORD";

// The value of an option at index: the rest of the argument, or the next argument (then
// *index moves onto it). False when there is none.
bool TakeValue(const CSZList& arguments, int32_t* index, int32_t nameLength, CStr& value) {
  const char* argument = arguments.GetAt(*index);
  if (argument[nameLength] != 0) {
    value.AssignCString(argument + nameLength);
    return true;
  }
  // On failure neither the index nor the value has been touched.
  if (*index + 1 >= arguments.GetCount() || arguments.GetAt(*index + 1) == nullptr) return false;
  *index += 1;
  value.AssignCString(arguments.GetAt(*index));
  return true;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A client for the endpoint of the settings, with their password.
int32_t ConnectToEndpoint(CServiceApplication& application, const AdminEndpointSettings& settings,
                          CServiceClient& client) {
  const int32_t result = client.Connect(application.GetExeName(), settings.host.GetTextOrEmpty(),
                                        settings.port, 1);
  // The password is set whatever Connect returned; judging the result is left to the caller.
  client.SetPassword(settings.password.GetTextOrEmpty());
  return result;
}

// Whether the single-instance lock of this program folder is free, or becomes free within
// waitMs (the process that holds it has ended); noLock is the answer when the lock cannot
// be looked at.
bool InstanceLockFree(const char* exeName, int32_t waitMs, bool noLock) {
  // The answer is a snapshot: the lock is taken only to see whether that works and is released at
  // once, so another process may take it right afterwards. The wait of 0 used before a stop is a
  // plain probe, the longer one after it gives the process time to end.
  CSharedMutex mutex(0, exeName);
  if (!mutex.HasHandle()) return noLock;
  CSingleLock lock(&mutex);
  if (lock.Lock(static_cast<uint32_t>(waitMs)) == 0) return false;
  lock.Unlock();
  return true;
}

}  // namespace

void ParseAdminCommandOptions(const CSZList& arguments, AdminCommandOptions& options) {
  // Argument 0 is the program's path, so options start at 1.
  for (int32_t index = 1; index < arguments.GetCount(); index++) {
    const char* argument = arguments.GetAt(index);
    if (argument == nullptr) continue;
    if (index == 1 && AsciiStrEqualNoCaseN(argument, kAdminActionOption, kAdminActionOptionLength)) {
      CStr value;
      // A copy of the index is tried first, so that a refused value is not consumed. With "-action
      // -password p" the action stays unset, and the loop goes on to read "-password" as an option
      // of its own.
      int32_t next = index;
      if (TakeValue(arguments, &next, kAdminActionOptionLength, value) &&
          (next == index || value.GetTextOrEmpty()[0] != '-')) {
        options.action = std::move(value);
        // An empty next argument is consumed but does not count as an action.
        options.hasAction = options.action.GetLength() > 0;
        index = next;
      }
    } else if (!options.hasPassword && StartsWith(argument, kAdminPasswordOption)) {
      // TakeValue moves the index past a separate value, so a value that looks like an option is
      // not parsed again. The sizeof includes the terminating zero, hence the minus 1. When the
      // value is missing the flag stays false.
      options.hasPassword = TakeValue(arguments, &index, sizeof(kAdminPasswordOption) - 1,
                                      options.password);
    } else if (!options.hasHost && StartsWith(argument, kAdminHostOption)) {
      options.hasHost = TakeValue(arguments, &index, sizeof(kAdminHostOption) - 1, options.host);
    } else if (!options.hasParams && StartsWith(argument, kAdminParamsOption)) {
      options.hasParams = TakeValue(arguments, &index, sizeof(kAdminParamsOption) - 1,
                                    options.params);
    }
  }
}

// The port has three outcomes: -1 without a colon, 0 for a colon with an unusable port, otherwise
// 1 to 65535. Text that is null gives an empty host and -1.
void SplitAdminHost(const char* text, CStr& host, int32_t* port) {
  const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
  *port = -1;
  if (colon == nullptr) {
    host.AssignCString(text != nullptr ? text : "");
    return;
  }
  host.SetBytes(static_cast<int32_t>(colon - text), text);
  char* end = nullptr;
  // The end pointer shows whether the whole rest was a number: "12x" stops at the x and gives 0,
  // as does an empty rest, where nothing is consumed. "70000" parses fully but fails the range
  // check.
  const long value = std::strtol(colon + 1, &end, 10);
  // A port that is no number, or none at all, connects nowhere.
  *port = end != colon + 1 && *end == 0 && value > 0 && value < 65536 ? static_cast<int32_t>(value) : 0;
}

bool ReadAdminEndpointSettings(CServiceApplication& application, AdminEndpointSettings& settings) {
  // The port is set before the file is loaded, so a caller that gets false still has one to use.
  settings.port = application.GetServicePort() > 0 ? application.GetServicePort() : kAdminDefaultPort;
  CStr path(application.GetExeName());
  path.Append(".cfg");
  if (application.LoadConfigFile(path.GetTextOrEmpty()) != 0) return false;
  application.ReadSchema(application.GetExeName());
  CConfig* config = application.GetConfig();
  CXMLNode* root = application.GetSchemaRoot();
  // The configured port is read into a local, so that zero or a negative number leaves the earlier
  // choice in place.
  int32_t port = settings.port;
  config->GetInt(root, "service:port", port, nullptr, -1, -1);
  if (port > 0) settings.port = port;
  config->GetString(root, "service:host", settings.host, nullptr, -1, -1);
  settings.host.Trim();
  config->GetEncrypted(root, "administrator:password", settings.password, nullptr, -1, -1);
  return true;
}

void AdminPasswordVariable(const char* exeName, CStr& name) {
  name.Empty();
  for (const char* at = exeName != nullptr ? exeName : ""; *at != 0; at++) {
    const char byte = *at;
    // Each byte is tested by itself against the ASCII ranges, so a character of several bytes
    // becomes as many underscores. "kovra-2.exe" gives "KOVRA_2_EXE" before the suffix.
    const bool letterOrDigit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                               (byte >= '0' && byte <= '9');
    name.AppendChar(letterOrDigit ? static_cast<char>(AsciiToUpper(static_cast<unsigned char>(byte))) : '_');
  }
  name.Append(kPasswordVariableSuffix);
}

bool ResolveAdminEndpoint(CServiceApplication& application, const AdminCommandOptions& options,
                          AdminEndpointSettings& settings) {
  const bool loaded = ReadAdminEndpointSettings(application, settings);
  if (options.hasHost) {
    int32_t port = -1;
    SplitAdminHost(options.host.GetTextOrEmpty(), settings.host, &port);
    // Only -1 keeps the configured port. The 0 of a malformed port replaces it, so "-hosth:abc"
    // does not quietly go to the configured port.
    if (port >= 0) settings.port = port;
  }
  // The any-address is one to bind to, not a destination, so it becomes the loopback address here.
  // An option such as ":8080" also arrives with an empty host and keeps its port 8080.
  if (settings.host.GetLength() == 0 || std::strcmp(settings.host.GetTextOrEmpty(), kAnyAddress) == 0) {
    settings.host.AssignCString(kAdminDefaultHost);
  }
  CStr variable;
  AdminPasswordVariable(application.GetExeName(), variable);
  const char* fromEnvironment = std::getenv(variable.GetTextOrEmpty());
  // A password option wins even when its value is empty, whereas an empty environment variable
  // counts as not set and leaves the file's password.
  if (options.hasPassword) {
    settings.password = options.password;
  } else if (fromEnvironment != nullptr && *fromEnvironment != 0) {
    settings.password.AssignCString(fromEnvironment);
  }
  return loaded;
}

AdminStopOutcome StopThroughAdminEndpoint(CServiceApplication& application, int32_t* resultCode) {
  *resultCode = kServiceResultSuccess;
  // Only a copy that holds this folder's instance lock is ours to stop: whatever answers
  // on the port otherwise belongs to another folder or program.
  if (InstanceLockFree(application.GetExeName(), 0, false)) return AdminStopOutcome::kNotRunning;
  AdminCommandOptions options;
  ParseAdminCommandOptions(application.GetArguments(), options);
  AdminEndpointSettings settings;
  // A copy that runs has made its settings file; without one only "-host" says where.
  if (!ResolveAdminEndpoint(application, options, settings) && !options.hasHost) {
    return AdminStopOutcome::kNotRunning;
  }
  CServiceClient client;
  if (settings.port <= kServiceClientLowestBadPort ||
      client.SetRemote(settings.host.GetTextOrEmpty(), settings.port, 1) != 0) {
    *resultCode = kServiceResultBadParameter;
    return AdminStopOutcome::kFailed;
  }
  client.SetPassword(settings.password.GetTextOrEmpty());
  // The result code is filled by Stop, and only a communications error is read as no running copy;
  // other codes make the stop a failure.
  if (client.Stop(resultCode) != kServiceClientStopSent) {
    // Nothing listens there: no copy of this program runs with these settings.
    return *resultCode == kServiceResultCommunicationsError ? AdminStopOutcome::kNotRunning
                                                            : AdminStopOutcome::kFailed;
  }
  int32_t statusResult = 0;
  // Only the sleeps are counted, not the time the status calls take: 120000 ms in steps of 50 is
  // at most 2400 sleeps. Reaching the limit is not a failure in itself, since the lock check that
  // follows decides the outcome.
  for (int32_t waited = 0; client.GetStatus(&statusResult) == kServiceQueryRunning &&
                           waited < kAdminStopLimitMs;
       waited += kAdminStopPollMs) {
    SleepMs(kAdminStopPollMs);
  }
  // The endpoint answers until the loop has ended; the lock goes with the process.
  if (!InstanceLockFree(application.GetExeName(), kAdminProcessEndLimitMs, true)) {
    *resultCode = kServiceResultTimeout;
    // Reached when the lock is still held after the extra wait, so the caller learns of a timeout
    // although the stop was sent.
    return AdminStopOutcome::kFailed;
  }
  return AdminStopOutcome::kStopped;
}

void MaskAdminParams(const char* params, CStr& out) {
  out.Empty();
  if (params == nullptr) return;
  const char* part = params;
  while (true) {
    // Parts are cut at each ampersand, and a leading one just yields an empty first part. The
    // separators are put back below, so the text keeps its shape apart from the masked values.
    const char* end = std::strchr(part, '&');
    const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
    // The search is bounded by the part's length; otherwise a part without '=' would pick up the
    // one of a later part.
    const char* equals = static_cast<const char*>(std::memchr(part, '=', length));
    bool secret = false;
    for (const char* name : kSecretParams) {
      const size_t nameLength = std::strlen(name);
      // The lengths must agree as well as the letters, so "pp=1" is not taken for "p". A bare "p"
      // has no value to hide and is copied as it is.
      secret = secret || (equals != nullptr && static_cast<size_t>(equals - part) == nameLength &&
                          AsciiStrEqualNoCaseN(part, name, static_cast<int32_t>(nameLength)));
    }
    if (secret) {
      // The name and its '=' are kept and the value gives way to a fixed text, which does not
      // reveal its length either.
      out.AppendBytes(static_cast<int32_t>(equals - part) + 1, part);
      out.Append(kMaskedSetting);
    } else {
      out.AppendBytes(static_cast<int32_t>(length), part);
    }
    if (end == nullptr) break;
    out.AppendChar('&');
    part = end + 1;
  }
}

// Returns 1 only when the action succeeded and 0 on the other paths. A successful reply goes to
// stdout and failures go to stderr, so a script can read the reply by itself.
int32_t CServiceApplication::RunAdminCommand() {
  AdminCommandOptions options;
  ParseAdminCommandOptions(GetArguments(), options);
  CLogFile* log = GetLog();
  if (!options.hasAction) {
    std::fprintf(stderr, "Missing action\n");
    return 0;
  }
  AdminEndpointSettings settings;
  // The result is ignored on purpose of reach: without a settings file the default host and port,
  // or those of the options, are still tried.
  ResolveAdminEndpoint(*this, options, settings);
  CStr extraQuery;
  if (options.hasParams) {
    extraQuery.Append("&");
    extraQuery.AppendCStr(options.params);
  }
  const char* host = settings.host.GetTextOrEmpty();
  CServiceClient client;
  const int32_t connected =
      settings.port > kServiceClientLowestBadPort ? ConnectToEndpoint(*this, settings, client)
                                                  : kServiceResultBadParameter;
  // Both 0 and 1 from Connect let the action go ahead; other values end the command here.
  if (connected != 0 && connected != 1) {
    CStr text;
    text.Format("Failed to open service controller %s:%ld", host, static_cast<long>(settings.port));
    log->Write(kLogKindService, kLogLevelGeneral, text.GetTextOrEmpty());
    std::fprintf(stderr, "%s\n", text.GetTextOrEmpty());
    return 0;
  }
  CStr reply;
  const int32_t result = client.RunAction(options.action.GetTextOrEmpty(), -1,
                                          extraQuery.GetTextOrEmpty(), nullptr, reply, 0, nullptr);
  CStr shownQuery;
  // Masking comes after the call because the endpoint needs the real query; only the line built
  // below, which is logged and may go to stderr, uses the masked copy.
  MaskAdminParams(extraQuery.GetTextOrEmpty(), shownQuery);
  CStr line;
  line.Format("%s %s:%ld, action=%s %s", result == 0 ? "Connected to" : "ERROR connecting to", host,
              static_cast<long>(settings.port), options.action.GetTextOrEmpty(),
              shownQuery.GetTextOrEmpty());
  log->Write(kLogKindService, kLogLevelGeneral, line.GetTextOrEmpty());
  if (result == kServiceResultSuccess) {
    // Written by length rather than as a C string, so a zero byte in the reply does not cut it
    // short.
    std::fwrite(reply.GetTextOrEmpty(), 1, static_cast<size_t>(reply.GetLength()), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return 1;
  }
  std::fprintf(stderr, "%s: %s (%d)\n", line.GetTextOrEmpty(), ServiceResultText(result), result);
  if (reply.GetLength() > 0) {
    std::fwrite(reply.GetTextOrEmpty(), 1, static_cast<size_t>(reply.GetLength()), stderr);
    std::fputs("\n", stderr);
  }
  return 0;
}
