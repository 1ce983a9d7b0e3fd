// The admin client of the command line: "-action<VERB>" sends one admin action to a
// running instance and prints its reply; the options it reads and the admin endpoint's
// settings that give their defaults (also used by "-stop" to reach a copy that is not
// installed as a service).
//
// Interface:
//   ParseAdminCommandOptions(arguments, &options): "-action", "-password", "-host" and
//     "-params", each with its value glued on ("-actionGETSTATUS", "-host127.0.0.1:23000")
//     or as the next argument ("-action GETSTATUS"); the first of each counts. An action
//     given as the next argument must not begin with '-'.
//   SplitAdminHost(text, &host, &port): "host[:port]"; the port -1 when there is no ':'.
//   ReadAdminEndpointSettings(application, &settings) -> true when the settings file
//     "<exe name>.cfg" loaded: "service:port", "service:host" and the protected value
//     "administrator:password", read as the endpoint reads them.
//   AdminPasswordVariable(exeName, &name): "<EXE NAME>_ADMIN_PASSWORD" (upper case, every
//     byte other than a letter or digit as '_').
//   ResolveAdminEndpoint(application, options, &settings): the endpoint and password to
//     use: "-host" (a host without ":port" keeps the configured port), else the bind host
//     of the settings or 127.0.0.1; the password of "-password", else of the environment
//     variable, else of the settings. True when the settings file loaded.
//   StopThroughAdminEndpoint(application, &resultCode) -> outcome: kNotRunning when no
//     process holds this program folder's single-instance lock (nothing is sent then) or
//     nothing answers on the admin port; else sends STOP to the endpoint of
//     ResolveAdminEndpoint, waits while the instance reports running, then until the
//     lock is free (the process has ended).
//   MaskAdminParams(params, &out): the "-params" text for the log, the values of the
//     password variables (p, password, adminpass; any case) as kMaskedSetting.
//   CServiceApplication::RunAdminCommand (declared in service_application.h).
//
// Security: a password on the command line is visible in the process list; the
// environment variable and the settings file keep it out of there. The password is
// never printed or logged, nor is a password passed in "-params" (USERSETPASS's p).
#ifndef SHARED_APPLICATION_ADMIN_COMMAND_LINE_H
#define SHARED_APPLICATION_ADMIN_COMMAND_LINE_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CServiceApplication;
class CSZList;

inline constexpr char kAdminActionOption[] = "-action";
inline constexpr int32_t kAdminActionOptionLength = 7;
inline constexpr char kAdminPasswordOption[] = "-password";
inline constexpr char kAdminHostOption[] = "-host";
inline constexpr char kAdminParamsOption[] = "-params";
inline constexpr char kAdminDefaultHost[] = "127.0.0.1";
// The admin port when the settings file does not say.
inline constexpr int32_t kAdminDefaultPort = 23000;

struct AdminCommandOptions {
  bool hasAction = false;
  CStr action;
  bool hasPassword = false;
  CStr password;
  bool hasHost = false;
  CStr host;
  bool hasParams = false;
  CStr params;
};

struct AdminEndpointSettings {
  CStr host;  // the bind host; empty: every address
  int32_t port = kAdminDefaultPort;
  CStr password;
};

enum class AdminStopOutcome { kStopped, kNotRunning, kFailed };

// How often the stopping instance is asked about, and how long its process may take to
// end after it stopped running.
inline constexpr int32_t kAdminStopPollMs = 50;
inline constexpr int32_t kAdminStopLimitMs = 120000;
inline constexpr int32_t kAdminProcessEndLimitMs = 15000;

void ParseAdminCommandOptions(const CSZList& arguments, AdminCommandOptions& options);
void SplitAdminHost(const char* text, CStr& host, int32_t* port);
bool ReadAdminEndpointSettings(CServiceApplication& application, AdminEndpointSettings& settings);
void AdminPasswordVariable(const char* exeName, CStr& name);
bool ResolveAdminEndpoint(CServiceApplication& application, const AdminCommandOptions& options,
                          AdminEndpointSettings& settings);
void MaskAdminParams(const char* params, CStr& out);
AdminStopOutcome StopThroughAdminEndpoint(CServiceApplication& application, int32_t* resultCode);

#endif  // SHARED_APPLICATION_ADMIN_COMMAND_LINE_H
