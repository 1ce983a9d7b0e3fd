// The mail server in front of Exchange: the integration that moves Exchange's SMTP
// receiver to where the program delivers and sends Exchange's outbound mail through the
// program, its check, its backup and its undoing (CMailServerApp members, see
// mail_server_app.h). Exchange's configuration is read and written in the directory over
// LDAP (CADSIClient, shared/users/); no Exchange server itself is reached.
//
// Backup file kExchangeBackupFile: "DateUTC=", "Date=", "Version=", "SmartHostType=",
// "SmartHost=" and "Bindings=" lines ended by a line feed. It is written only while none
// exists, to a temporary name that is synced and then linked into place without
// replacing (a crash leaves it whole or absent, never half), so it always holds the
// settings from before the first integration; nothing here deletes it.
//
// Security: the directory account's password is used for the binds only and appears in
// no text or log; EXCHANGEINTEGRATE's password arrives encrypted with the installation's
// key and is wiped after use.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/endpoints/local_host_address.h"
#include "shared/platform/file_replacement.h"
#include "shared/platform/file_system.h"
#include "shared/app/config/config.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/adsi_client.h"
#include "shared/users/user_database.h"

namespace {

// ExchangeMakeChanges creates the Exchange 2013 receive connector under this name and finds it
// again by the same name when it undoes the integration. Changing it would leave connectors made
// under the old name behind.
constexpr char kInboundConnector[] = "Brindlow Inbound";
// Used in two places: as the address of the Exchange 2013 receive connector, and as the host
// ApplyExchangeSender delivers to when no Exchange address is configured.
constexpr char kInboundAddress[] = "127.0.0.1";
constexpr int32_t kInboundPort = 2500;
// Compared exactly, case included, with the whole smart host setting. ExchangeIntegrate replaces
// it with this machine's address, or with "localhost" when no address is found.
constexpr char kHostNameTag[] = "<gethostname>";
constexpr size_t kLongestBackup = 64 * 1024;
// The directory's answer when the object to create is there already.
constexpr char kAlreadyExists[] = "0x80071392";

bool IsEmptyText(const char* text) { return text == nullptr || *text == 0; }

// Turns an unset text member into the null that the directory calls here are given for "not
// specified", so callers need not tell empty from missing.
const char* NullWhenEmpty(const char* text) { return IsEmptyText(text) ? nullptr : text; }

// "[10.1.2.3]" as Exchange keeps an address: the address.
std::string WithoutBrackets(const char* text) {
  std::string value = text != nullptr ? text : "";
  if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The number after the first ':' of a binding equals the port.
bool PortFollows(const char* colon, int32_t port) {
  // atoi stops at the first character that is not a digit, so ":2500:" and ":2500" both give 2500.
  // The pointer must stand on the colon itself; null, as strchr gives when there is none, is
  // simply no match.
  return colon != nullptr && *colon == ':' && std::atoi(colon + 1) == port;
}

// The backup's value of key (a case-insensitive line prefix); null when no line has it.
const char* BackupValue(const CSZList& lines, const char* key) {
  // The key must include its '='. That is what keeps "SmartHost=" from matching the line
  // "SmartHostType=1", and "Date=" from matching "DateUTC=...".
  const size_t length = std::strlen(key);
  for (int32_t index = 0; index < lines.GetCount(); index++) {
    const char* line = lines.GetAt(index);
    // The first matching line wins. The result points into the list's own text, so it lasts only
    // as long as the list is left unchanged. A line with nothing after the key gives an empty
    // string, not null, and ExchangeMakeChanges treats the two differently.
    if (line != nullptr && strncasecmp(line, key, length) == 0) return line + length;
  }
  return nullptr;
}

}  // namespace

// Sets directly the state that ReadExchangeSettings and ConfigureExchange otherwise fill.
// ExchangeUnintegrate takes its account and instance numbers from these members, whereas
// ExchangeIntegrate gets them as arguments and uses only the integrated flag. Null texts are
// stored as empty.
void CMailServerApp::SetExchangeParameters(bool integrated, const char* admin,
                                           const char* password, int32_t instance,
                                           int32_t smtpInstance) {
  exchangeIntegrated = integrated;
  exchangeAdmin.AssignCString(admin != nullptr ? admin : "");
  exchangeAdminPassword.AssignCString(password != nullptr ? password : "");
  exchangeInstance = instance;
  exchangeSmtpInstance = smtpInstance;
}

// Builds the directory client for both the check and the changes, and says which directory to ask.
// The caller owns the client, but domain and machine are borrowed from the server argument, the
// user database or this object's import members, so those must outlive the calls. On a failed load
// the result is null and both pointers are left as they were.
std::unique_ptr<CADSIClient> CMailServerApp::ExchangeDirectoryClient(const char* server,
                                                                     const char*& domain,
                                                                     const char*& machine) {
  auto client = std::make_unique<CADSIClient>();
  if (client->Load() != kADSISuccess) return nullptr;
  // Uses the same transport and CA file as the user database's own directory access. Without a
  // user database the client keeps its defaults.
  if (userDatabase != nullptr) {
    client->SetTransport(userDatabase->GetLDAPTransport(), userDatabase->GetLDAPCAFile());
  }
  // There is no directory on this machine: without a server named, the directory the
  // user import reads is Exchange's.
  if (!IsEmptyText(server)) {
    domain = nullptr;
    machine = server;
  } else if (userDatabase != nullptr) {
    domain = NullWhenEmpty(userDatabase->GetADImportDomain());
    machine = NullWhenEmpty(userDatabase->GetADImportMachine());
  } else {
    domain = NullWhenEmpty(importDomain.GetTextOrEmpty());
    machine = NullWhenEmpty(importMachine.GetTextOrEmpty());
  }
  return client;
}

// Compares Exchange's live settings with the wanted ones and changes nothing. It answers 0 when
// something needed could not be read, 1 for an unsupported version, 2 when everything already
// matches and 3 when changes are needed. The version, smart host and bindings it reads are handed
// back because ExchangeIntegrate writes them to the backup.
int32_t CMailServerApp::ExchangeTestSettings(const char* server, const char* user,
                                             const char* password, int32_t instance,
                                             int32_t smtpInstance, const char* ip, int32_t port,
                                             const char* smartHost, CStr& errorText,
                                             CStr& logText, CStr& versionText, int32_t& version,
                                             int32_t& smartHostType, CStr& currentSmartHost,
                                             CSZList& currentBindings) {
  logText.Append("ExchangeTestSettings\n");
  const char* domain = nullptr;
  const char* machine = nullptr;
  std::unique_ptr<CADSIClient> client = ExchangeDirectoryClient(server, domain, machine);
  if (client == nullptr) return 0;
  logText.Append("ADSI Init\n");
  logText.Append("get Version\n");
  if (client->GetExchangeServerVersion(domain, machine, user, password, instance, versionText,
                                       version, errorText) != kADSISuccess) {
    return 0;
  }
  // Relies on the version constants rising with the release; both ends of the range are accepted.
  if (version < kExchange2000 || version > kExchange2013) return 1;
  logText.Append("Get Smarthost\n");
  // Starts from "matches"; each comparison below can only turn it into 3.
  int32_t result = 2;
  if (client->GetSendConnectorSettings(domain, machine, user, password, instance, smtpInstance,
                                       smartHostType, currentSmartHost, errorText) !=
      kADSISuccess) {
    // An unreadable send connector matters only when a smart host was asked for, and then it means
    // "needs changing" rather than failure. A null smartHost says outbound mail is to be left
    // alone.
    if (smartHost != nullptr) result = 3;
  } else if (!IsEmptyText(smartHost)) {
    // Exchange keeps an address in brackets: "[10.1.2.3]" is the smart host 10.1.2.3.
    const std::string current = WithoutBrackets(currentSmartHost.GetTextOrEmpty());
    if (current.empty() || strcasecmp(current.c_str(), WithoutBrackets(smartHost).c_str()) != 0 ||
        (smartHostType != 1 && smartHostType != 2)) {
      result = 3;
    }
  }
  // For this version the answer is never 2, and the bindings list stays as the caller passed it.
  // ExchangeIntegrate depends on both: it makes the changes on each run and skips the second
  // check.
  if (version == kExchange2013) return 3;
  logText.Append("ExchangeGetSMTPSvcBindings\n");
  if (client->GetExchangeServerBindings(domain, machine, user, password, instance, smtpInstance,
                                        currentBindings, errorText) != kADSISuccess) {
    return 0;
  }
  // With no binding there is nothing to compare, and the code below needs entry 0. Only that first
  // entry is judged.
  if (currentBindings.GetCount() == 0) return 3;
  const char* first = currentBindings.GetAt(0);
  if (version == kExchange2007 || version == kExchange2010) {
    // An address asked for is the one the binding names (it was written "<ip>:<port>").
    const std::string address = IsEmptyText(ip) ? "0.0.0.0" : std::string(ip) + ":";
    if (strncasecmp(first, address.c_str(), address.size()) != 0) result = 3;
    // In this branch port 0 means that any port will do; the branch for the other versions always
    // compares it.
    if (port != 0 && !PortFollows(std::strchr(first, ':'), port)) result = 3;
  } else {
    const size_t length = IsEmptyText(ip) ? 0 : std::strlen(ip);
    if (length > 0 && strncasecmp(first, ip, length) != 0) {
      result = 3;
    } else if (!PortFollows(first + length, port)) {
      result = 3;
    }
  }
  return result;
}

// Writes the settings in both directions: integrate other than 0 applies the integration, 0
// restores. The version argument goes only to the smart host call; which steps follow depends on
// the version read live from the directory. Steps already done are not rolled back when a later
// one fails.
int32_t CMailServerApp::ExchangeMakeChanges(const char* server, const char* user,
                                            const char* password, int32_t instance,
                                            int32_t version, int32_t smtpInstance,
                                            const char* bindingText, const char* smartHost,
                                            int32_t integrate, CStr& errorText, CStr& logText) {
  logText.Append("ExchangeMakeChanges\n");
  logText.Append("ADSI Init\n");
  const char* domain = nullptr;
  const char* machine = nullptr;
  std::unique_ptr<CADSIClient> client = ExchangeDirectoryClient(server, domain, machine);
  if (client == nullptr) return kServiceResultInternal;
  // Null skips this step; an empty string does not. It runs first, so a failure here returns
  // before any binding or receive connector is touched.
  if (smartHost != nullptr) {
    logText.Append("Get Smarthost\n");
    if (client->SetSendConnectorSmartHost(domain, machine, user, password, instance, version,
                                          smtpInstance, smartHost, errorText) != kADSISuccess) {
      return kServiceResultInternal;
    }
  }
  logText.Append("Get version\n");
  CStr liveText;
  int32_t live = kExchangeUnknown;
  const int32_t read = client->GetExchangeServerVersion(domain, machine, user, password, instance,
                                                        liveText, live, errorText);
  int32_t result = kADSIError;
  // A failed version read also takes the bindings path; only a confirmed Exchange 2013 is handled
  // through connectors.
  if (read != kADSISuccess || live != kExchange2013) {
    logText.Append("ExchangeSetSMTPSvcBindings\n");
    result = client->SetExchangeServerBindings(domain, machine, user, password, instance,
                                               smtpInstance, bindingText, errorText);
  } else if (integrate != 0) {
    int32_t hasDefault = 0;
    CStr probe;
    // The call's own result is ignored. Only hasDefault counts, and when it is still 0 the
    // connector is created with its last flag true.
    client->GetExchangeVersionText(domain, machine, user, password, instance, smtpInstance,
                                   hasDefault, probe);
    logText.Append("ExchangeCreateRecvConnector\n");
    // Kept apart from errorText so that an "already exists" answer, which is turned into success
    // below, leaves no error text for the caller.
    CStr createError;
    result = client->CreateReceiveConnector(domain, machine, user, password, kInboundConnector,
                                            kInboundAddress, kInboundPort, hasDefault == 0,
                                            createError, logText);
    // With Exchange 2013 every integration runs again: the connector of an earlier one
    // is the one wanted.
    if (result != kADSISuccess && createError.Find(kAlreadyExists) != nullptr) {
      result = kADSISuccess;
    } else if (result != kADSISuccess) {
      errorText.Assign(createError);
    }
    // The default connectors are switched off only once the program's own connector is there, so a
    // failed creation leaves them as they were.
    if (result == kADSISuccess) {
      logText.Append("ExchangeEnableDefaultRecieveConnectors\n");
      result = client->SetReceiveConnectorEnabled(domain, machine, user, password, instance,
                                                  smtpInstance, false, errorText, &logText);
    }
  } else {
    // Undoing runs all three steps even when one fails, and notes each outcome in the log text.
    // The default connectors come back on before the program's own connector is deleted, the
    // reverse of the integration.
    auto report = [&](int32_t stepResult, const CStr& text) {
      if (stepResult != kADSISuccess) {
        logText.Append(text.GetTextOrEmpty());
        logText.Append("\n");
      } else {
        logText.Append("Done\n");
      }
    };
    logText.Append("ExchangeEnableDefaultRecieveConnectors");
    CStr stepError;
    report(client->SetReceiveConnectorEnabled(domain, machine, user, password, instance,
                                              smtpInstance, true, stepError, &logText),
           stepError);
    logText.Append("ExchangeDeleteRecvConnector");
    // Cleared between steps so that a message from the step before is not reported for this one.
    stepError.Empty();
    report(client->DeleteReceiveConnector(domain, machine, user, password, kInboundConnector,
                                          stepError, logText),
           stepError);
    logText.Append("ExchangeDeleteSendConnector");
    stepError.Empty();
    result = client->DeleteSendConnector(domain, machine, user, password, kOwnSendConnector,
                                         stepError, logText);
    report(result, stepError);
    // Only this last step decides the result; failures of the two before it show in the log text
    // alone.
    if (result != kADSISuccess) errorText.Assign(stepError);
  }
  if (result != kADSISuccess) return kServiceResultInternal;
  logText.Append("OK\n");
  return kServiceResultSuccess;
}

// Checks, backs up, changes, then checks again. Without force it runs only when exchangeIntegrated
// is already true, so ConfigureExchange sets that flag before calling. The caller's logText is
// added to, while errorText starts empty.
int32_t CMailServerApp::ExchangeIntegrate(int32_t force, const char* server, const char* user,
                                          const char* password, int32_t instance,
                                          int32_t smtpInstance, const char* ip, int32_t port,
                                          const char* smartHost, CStr& errorText,
                                          CStr& logText) {
  errorText.Empty();
  if (force == 0 && !exchangeIntegrated) return kServiceResultInternal;
  logText.Append("ExchangeIntegrate\n");
  CStr host(smartHost != nullptr ? smartHost : "");
  if (smartHost != nullptr && std::strcmp(smartHost, kHostNameTag) == 0) {
    if (GetLocalIPAddress(host) != 0 || host.GetLength() == 0) host.AssignCString("localhost");
  }
  // Points into host, which must not change from here on. It stays null when no smart host was
  // given, which keeps outbound mail out of the changes.
  const char* hostCopy = smartHost != nullptr ? host.GetTextOrEmpty() : nullptr;
  user = NullWhenEmpty(user);
  password = NullWhenEmpty(password);
  CStr versionText;
  int32_t version = kExchangeUnknown;
  int32_t smartHostType = 0;
  CStr currentSmartHost;
  CSZList bindings;
  const int32_t tested = ExchangeTestSettings(server, user, password, instance, smtpInstance, ip,
                                              port, smartHost, errorText, logText, versionText,
                                              version, smartHostType, currentSmartHost, bindings);
  // Everything already matches, so nothing is changed and no backup is written.
  if (tested == 2) return kServiceResultSuccess;
  if (tested == 1) {
    errorText.Format("Can only integrate with Exchange 2000-2010 or SBS, your version (%s)",
                     versionText.GetTextOrEmpty());
    return kServiceResultInternal;
  }
  if (tested != 3) return kServiceResultInternal;
  FileStatus status;
  // Must come before ExchangeMakeChanges, as it saves the values just read. Any answer other than
  // "not found" skips the writing and the integration goes on.
  if (FsLinkStat(kExchangeBackupFile, &status) == FsError::kNotFound) {
    CStr backup;
    const TimeValue now = static_cast<TimeValue>(std::time(nullptr));
    CStr date;
    date.SetDateTime(now, true, false);
    CStr joined;
    for (int32_t index = 0; index < bindings.GetCount(); index++) {
      if (index > 0) joined.Append(",");
      joined.Append(bindings.GetAt(index));
    }
    // ExchangeUnintegrate looks up "Version=", "SmartHost=" and "Bindings=" by these exact keys,
    // so they must change together with it. The dates and the smart host type are not read back
    // there.
    backup.Format("DateUTC=%lld\nDate=%s\nVersion=%s\nSmartHostType=%ld\nSmartHost=%s\nBindings=%s\n",
                  static_cast<long long>(now), date.GetTextOrEmpty(), versionText.GetTextOrEmpty(),
                  static_cast<long>(smartHostType), currentSmartHost.GetTextOrEmpty(),
                  joined.GetTextOrEmpty());
    FsFileReplacement file;
    FsError written = file.Begin(kExchangeBackupFile, 0600, ".exchangesettings", ".tmp");
    if (written == FsError::kNone) {
      written = file.Write(backup.GetTextOrEmpty(), static_cast<size_t>(backup.GetLength()))
                    ? file.Commit(FsRenameMode::kNoReplace)
                    : FsError::kOther;
    }
    // Another integration that wrote it first holds the older settings: it stays.
    if (written != FsError::kNone && written != FsError::kExists) {
      errorText.AssignCString(
          "Couldn't backup settings to './exchangesettings.cfg' no changes made");
      return kServiceResultInternal;
    }
  }
  CStr binding;
  binding.Format("%s:%ld", ip != nullptr ? ip : "", static_cast<long>(port));
  const int32_t changed =
      ExchangeMakeChanges(server, user, password, instance, version, smtpInstance,
                          binding.GetTextOrEmpty(), hostCopy, 1, errorText, logText);
  if (changed != kServiceResultSuccess) return changed;
  if (version == kExchange2013) return kServiceResultSuccess;
  // The list still holds the bindings from before the change, and the check judges entry 0, so it
  // must start empty.
  bindings.DeleteAll();
  // Reads the settings back with the resolved smart host, the one actually written. Anything but a
  // full match is reported as failure, though the changes stay in place.
  if (ExchangeTestSettings(server, user, password, instance, smtpInstance, ip, port, hostCopy,
                           errorText, logText, versionText, version, smartHostType,
                           currentSmartHost, bindings) != 2) {
    errorText.AssignCString("Changes failed, please refer to the help");
    return kServiceResultInternal;
  }
  return kServiceResultSuccess;
}

// Restores what the backup file holds, using the account and instances kept in this object.
// Without force, a server that is not integrated counts as success because there is nothing to
// undo. Unlike ExchangeIntegrate it replaces the caller's logText.
int32_t CMailServerApp::ExchangeUnintegrate(int32_t force, const char* server, CStr& errorText,
                                            CStr& logText) {
  if (force == 0 && !exchangeIntegrated) return kServiceResultSuccess;
  logText.AssignCString("ExchangeUnintegrate\n");
  FileStatus status;
  if (FsStat(kExchangeBackupFile, &status) != FsError::kNone) {
    errorText.Format("Backup of Exchange settings %s not found", kExchangeBackupFile);
    return kServiceResultInternal;
  }
  std::string text;
  if (!FsReadSmallFile(kExchangeBackupFile, kLongestBackup, &text)) {
    errorText.Format("Couldn't read backup of Exchange settings %s", kExchangeBackupFile);
    return kServiceResultInternal;
  }
  CSZList lines;
  CStr content(text.c_str());
  content.TokenizeInto(lines, "\r\n", nullptr, false, false, false);
  // Goes from the end so that a deletion does not shift the entries still to be looked at.
  for (int32_t index = lines.GetCount() - 1; index >= 0; index--) {
    if (IsEmptyText(lines.GetAt(index))) lines.DeleteAt(index);
  }
  if (lines.GetCount() == 0) {
    errorText.Format("Couldn't find settings in %s", kExchangeBackupFile);
    return kServiceResultInternal;
  }
  const char* versionText = BackupValue(lines, "Version=");
  if (IsEmptyText(versionText)) {
    errorText.Format("Couldn't find version string in %s", kExchangeBackupFile);
    return kServiceResultInternal;
  }
  // A backup without a "SmartHost=" line gives null and leaves the smart host alone; an empty
  // value is passed on as an empty string, so the smart host is written back as empty.
  return ExchangeMakeChanges(server, NullWhenEmpty(exchangeAdmin.GetTextOrEmpty()),
                             NullWhenEmpty(exchangeAdminPassword.GetTextOrEmpty()),
                             exchangeInstance, ExchangeVersionFromText(versionText),
                             exchangeSmtpInstance, BackupValue(lines, "Bindings="),
                             BackupValue(lines, "SmartHost="), 0, errorText, logText);
}

// Fills the members that ConfigureExchange and ExchangeUnintegrate work from. It leaves
// exchangeIntegrated alone; callers set that themselves.
void CMailServerApp::ReadExchangeSettings(CConfig& configuration, CXMLNode* schemaRoot) {
  configuration.GetString(schemaRoot, "smtpsender:exchangeip", exchangeIp, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "smtpsender:exchangeport", exchangePort, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "smtpsender:exchangesmtpsvc", exchangeSmtpInstance, nullptr,
                       -1, -1);
  configuration.GetInt(schemaRoot, "smtpsender:exchangeinstance", exchangeInstance, nullptr, -1,
                       -1);
  configuration.GetBool(schemaRoot, "smtpsender:exchangeoutbound", exchangeOutbound, nullptr, -1,
                        -1);
  // Emptied first so that a smart host from an earlier reading does not linger once outbound mail
  // is switched off.
  exchangeSmartHost.Empty();
  if (exchangeOutbound != 0) {
    configuration.GetString(schemaRoot, "smtpsender:exchangesmarthost", exchangeSmartHost,
                            nullptr, -1, -1);
  }
  // The directory account of the user import, its password read as that one is.
  configuration.GetString(schemaRoot, "users:userimportadmin", exchangeAdmin, nullptr, -1, -1);
  configuration.GetEncrypted(schemaRoot, "users:userimportadminpass", exchangeAdminPassword,
                             nullptr, -1, -1);
}

bool CMailServerApp::ExchangeIntegrationWanted(CConfig& configuration, CXMLNode* schemaRoot) {
  CStr mode;
  configuration.GetString(schemaRoot, "smtpsender:exchangeintegration", mode, nullptr, -1, -1);
  // Exact and case-sensitive: "Exchange" or an absent setting means not wanted.
  return std::strcmp(mode.GetTextOrEmpty(), "exchange") == 0;
}

void CMailServerApp::RestoreExchangeAtRemoval() {
  // The removing process has not configured itself: the settings say whether Exchange
  // was integrated and with which account.
  CConfig* configuration = GetConfig();
  if (configuration != nullptr && GetSchemaRoot() != nullptr &&
      ExchangeIntegrationWanted(*configuration, GetSchemaRoot())) {
    // No server is named for the undoing, so ExchangeDirectoryClient falls back on the user
    // import's directory; that is why the user store is configured first.
    ConfigureUserStore(*configuration, GetSchemaRoot());
    ReadExchangeSettings(*configuration, GetSchemaRoot());
    // Without this the unforced ExchangeUnintegrate below would return success at once and restore
    // nothing.
    exchangeIntegrated = true;
  }
  CStr errorText;
  CStr logText;
  if (ExchangeUnintegrate(0, nullptr, errorText, logText) == kServiceResultSuccess) return;
  GetLog()->Printf(kLogKindError, kLogLevelCritical, "Couldn't restore Exchange settings: %s",
                   errorText.GetTextOrEmpty());
  // Reached only when restoring failed; the step-by-step text is kept there because the log entry
  // carries just the error.
  FsScopedStream file(FsOpenStream("./logs/exchangeunintegrate.log", "wb"));
  if (file) {
    std::fwrite(logText.GetTextOrEmpty(), 1, static_cast<size_t>(logText.GetLength()), file.get());
  }
}

// Acts on the difference between the setting and exchangeIntegrated: switched off undoes, switched
// on integrates, and no difference does nothing. An integrated server therefore does not pick up
// changed Exchange settings here until the integration has been switched off and on again.
void CMailServerApp::ConfigureExchange(CConfig& configuration, CXMLNode* schemaRoot) {
  CLogFile* log = GetLog();
  const bool detail = log->Passes(kLogKindMessage, kLogLevelDebug);
  const bool wanted = ExchangeIntegrationWanted(configuration, schemaRoot);
  // The settings are not read again before undoing, so the account and instances are those the
  // integration was made with.
  if (!wanted && exchangeIntegrated) {
    CStr errorText;
    CStr logText;
    const int32_t result = ExchangeUnintegrate(0, nullptr, errorText, logText);
    if (result != kServiceResultSuccess) {
      log->Printf(kLogKindError, detail ? kLogLevelDebug : kLogLevelCritical,
                  "Exchange integration disabling failed (%s)", errorText.GetTextOrEmpty());
    } else if (detail) {
      log->Printf(kLogKindMessage, kLogLevelDebug,
                  "Exchange integration disabled (Restored bindings and smarthost)");
    } else {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "Exchange integration disabled");
    }
    // Cleared even when the undoing failed, so the next configuration does not try it again. The
    // sender's Exchange destination is dropped in either case.
    exchangeIntegrated = false;
    if (smtpSender != nullptr) smtpSender->SetExchangeDestination(nullptr, 0);
    return;
  }
  if (!wanted || exchangeIntegrated) return;
  ReadExchangeSettings(configuration, schemaRoot);
  // ExchangeIntegrate refuses to run unforced without this flag. It stays set after a failure, so
  // the next configuration does not repeat the attempt, while switching the setting off still runs
  // the undoing.
  exchangeIntegrated = true;
  CStr errorText;
  CStr logText;
  // Null leaves Exchange's send connector alone. With outbound on, even an empty setting is passed
  // as an empty string, which ExchangeMakeChanges does write.
  const char* smartHost = exchangeOutbound != 0 ? exchangeSmartHost.GetTextOrEmpty() : nullptr;
  const int32_t result = ExchangeIntegrate(
      0, nullptr, exchangeAdmin.GetTextOrEmpty(), exchangeAdminPassword.GetTextOrEmpty(),
      exchangeInstance, exchangeSmtpInstance, NullWhenEmpty(exchangeIp.GetTextOrEmpty()),
      exchangePort, smartHost, errorText, logText);
  if (result != kServiceResultSuccess) {
    if (detail) {
      log->Printf(kLogKindError, kLogLevelDebug,
                  "Exchange integration failed (%s), attempted settings (%s:%ld, smarthost %s)",
                  errorText.GetTextOrEmpty(), exchangeIp.GetTextOrEmpty(),
                  static_cast<long>(exchangePort), smartHost != nullptr ? smartHost : "");
    } else {
      log->Printf(kLogKindError, kLogLevelCritical, "Exchange integration failed (%s)",
                  errorText.GetTextOrEmpty());
    }
  } else if (detail) {
    log->Printf(kLogKindMessage, kLogLevelDebug,
                "Exchange integration enabled (Bindings: %s:%ld, Smarthost: %s)",
                exchangeIp.GetTextOrEmpty(), static_cast<long>(exchangePort),
                smartHost != nullptr ? smartHost : "");
  } else {
    log->Printf(kLogKindMessage, kLogLevelVerbose, "Exchange integration enabled");
  }
  // Runs after a failed integration too, since it depends on the flag and not on the result.
  ApplyExchangeSender();
}

// Tells the SMTP sender where Exchange now receives. It does nothing until the integration flag is
// set and a sender exists, so it may be called at any point of the configuration.
void CMailServerApp::ApplyExchangeSender() {
  if (!exchangeIntegrated || smtpSender == nullptr) return;
  // Exchange listens where the integration moved it: the address asked for, else this
  // machine.
  const char* host = exchangeIp.GetLength() > 0 ? exchangeIp.GetTextOrEmpty() : kInboundAddress;
  smtpSender->SetExchangeDestination(host, exchangePort);
  CLogFile* log = GetLog();
  if (log->Passes(kLogKindConfig, kLogLevelDebug)) {
    log->Printf(kLogKindConfig, kLogLevelDebug,
                "Exchange Integration setting email sender configuration %s:%ld", host,
                static_cast<long>(exchangePort));
  }
}
