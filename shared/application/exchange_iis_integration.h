// The Exchange and IIS calls that the start-up, the command line and the web user
// interface make. Exchange's presence on this machine is read from the registry where
// Exchange's setup records it (the registry stand-in holds no keys of other software, so
// here Exchange counts as absent unless the setting "ExchangeForcePresent" says it is
// there); its configuration in the directory is the directory client's (CADSIClient,
// shared/users/adsi_client.h). IIS and Exchange's PowerShell do not exist on Linux: those
// calls answer "not available".
//
// Interface:
//   SetExchangeForcePresent(flag) / IsExchangeForcePresent()
//   DetectExchangeVersion(&version, &report) -> 1 when Exchange is present (version, may
//     be null: 1 Exchange 2000 ... 5 Exchange 2013 and later, left as the caller set it
//     when the registry does not tell it, and always under a forced presence); report
//     (may be null) says what was not found; IsExchangePresent() the same without them;
//   DecideExchangeVersion(values, &version, &report): the decision on the values read;
//   CheckIISAutoConfig(&version, &advice), CheckIISASPNET(), CheckIISADSICompatibility():
//     whether IIS is installed and what stands in the way of configuring it (below)
//   IsPowerShellInstalled(detail) -> nonzero when the registry records PowerShell's
//     engine version (HKLM, else the current user's Software); detail (may be null)
//     receives the reader's text when it does not
//   CPowerShell and the script builders below: the Exchange shell commands (relay
//     rights, journal mailbox, receive connector, mailbox export to a PST file, deleting
//     and moving mailbox items through the helper scripts of "./ps")
//
// Security: the registry is only read (nothing is created on the way). Outside values
// reach a PowerShell script only as literals (AppendPSValue). Nothing starts a shell.
#ifndef SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H
#define SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CSZList;

inline constexpr char kExchangeNotAvailable[] =
    "Exchange and its PowerShell are not available on this system";
inline constexpr char kIISNotAvailable[] = "IIS is not available on this system";

// --- IIS: the registry checks ---------------------------------------------------------
// IIS's service key and its setup's values, read from the registry (nullopt: not
// readable). The registry stand-in has IIS's service key while the IIS object store's file
// exists and never has the setup's keys (SOFTWARE\Microsoft), so here IIS counts as
// installed exactly while that file does, with no version text.
struct IISRegistryValues {
  bool inetInfoKey = false;  // SYSTEM\CurrentControlSet\Services\InetInfo
  bool inetStpKey = false;   // SOFTWARE\Microsoft\InetStp
  std::optional<std::string> versionString;       // InetStp "VersionString"
  std::optional<int32_t> majorVersion;            // InetStp "MajorVersion"
  bool componentsKey = false;                     // InetStp\Components
  std::optional<int32_t> asp;                     // Components "ASP"
  std::optional<int32_t> aspNet;                  // Components "ASPNET"
  std::optional<int32_t> adsiCompatibility;       // Components "ADSICompatibility"
};

// The decisions on the values read: 0 nothing stands in the way; -2 the component is off,
// -3 its value is not readable, -5 the components key is missing. DecideIISAutoConfig
// answers 1 when IIS is installed (0 with both texts empty otherwise); rootAccess is asked
// only when the advice depends on it (1 when web site 1's root can be bound).
int32_t DecideIISASPNET(const IISRegistryValues& values);
int32_t DecideIISADSICompatibility(const IISRegistryValues& values);
int32_t DecideIISAutoConfig(const IISRegistryValues& values,
                            const std::function<bool()>& rootAccess, CStr* version,
                            CStr* advice);
IISRegistryValues ReadIISRegistryValues();
int32_t CheckIISASPNET();
int32_t CheckIISADSICompatibility();
// CheckIISAutoConfig (declared below) decides on the registry's values, probing web site
// 1's root through the platform's IIS object store.

void SetExchangeForcePresent(int32_t flag);
int32_t IsExchangeForcePresent();

// What Exchange's setup left in the registry (nullopt: not readable).
struct ExchangeRegistryValues {
  bool exchangeKey = false;  // SOFTWARE\Microsoft\Exchange opened
  std::optional<std::string> servicesVersion;  // Exchange\Setup "Services Version"
  std::optional<std::string> setupMajor;       // Exchange\Setup "MsiProductMajor"
  std::optional<std::string> v8Major;          // Exchange\v8.0\Setup "MsiProductMajor"
  std::optional<std::string> v14Major;         // ExchangeServer\v14\Setup "MsiProductMajor"
  std::optional<std::string> v15Major;         // ExchangeServer\v15\Setup "MsiProductMajor"
};

int32_t DecideExchangeVersion(const ExchangeRegistryValues& values, int32_t* version,
                              CStr* report);
int32_t DetectExchangeVersion(int32_t* version, CStr* report);
int32_t IsExchangePresent();
int32_t CheckIISAutoConfig(CStr* version, CStr* issueText);
int32_t IsPowerShellInstalled(CStr* information);

// Script texts of the Exchange shell commands. Each outside value goes in through
// AppendPSValue: a value made only of [A-Za-z0-9@._ -] keeps the template's text (quote
// is the template's own quote character, 0 for none); any other value becomes one
// single-quoted literal with its quote characters doubled, so that no "$(...)",
// variable, backtick or statement separator in a directory or importer name runs.
void AppendPSValue(CStr& script, const char* value, char quote);
CStr PSAnonymousRelayScript(int32_t grant, const char* connectorName);
CStr PSSystemDatabaseAccessScript();
// The journal mailbox set-up: one script for version 4, four for the others.
std::vector<CStr> PSJournalMailboxScripts(int32_t version, const char* mailbox);
CStr PSNewReceiveConnectorScript(const char* name, const char* bindAddress, int32_t port,
                                 const char* remoteIPRanges, const char* fqdn,
                                 const char* server, int32_t exchangeServers);

// The mailbox export. Times are seconds since 1970 (0: none), written as the local
// "month/day/year hour:minute"; sizes are bytes (minimum) and kilobytes (maximum), 0 for
// none; the lists are matching expressions (may be null). A PST path made of
// [A-Za-z0-9@._ -/\:] stays as the template writes it (in double quotes when it holds
// a blank), any other becomes a single-quoted literal.
// The rights the exporting account needs: one script for version 4, two for version 3,
// none for the others.
std::vector<CStr> PSExportRightsScripts(int32_t version, const char* mailbox);
// Version 4: a mailbox export request (one request name, an older one removed first).
CStr PSMailboxExportRequestScript(const char* mailbox, TimeValue startTime, TimeValue endTime,
                                  int64_t minimumSize, int64_t maximumSize,
                                  const CSZList* subjectInclude, const CSZList* subjectExclude,
                                  const CSZList* folderInclude, const CSZList* folderExclude,
                                  const char* pstPath);
// Version 3: Export-Mailbox into the PST file, or with deleteContent the same selection
// deleted from the mailbox (no PST).
CStr PSExportMailboxScript(const char* mailbox, TimeValue startTime, TimeValue endTime,
                           const CSZList* folderInclude, const CSZList* folderExclude,
                           const char* pstPath, int32_t deleteContent);

// Deleting and moving items (version 4): the whole mailbox emptied through Search-Mailbox,
// or one folder entry handed to the helper script. PSItemsFolder reads a folder entry
// ("wild(Inbox/)", "Sent Items"): false when the entry is skipped (empty or "*"); a
// folder ending with "/" loses it and is handled with its sub-folders.
CStr PSDeleteMailboxContentScript(const char* mailbox);
bool PSItemsFolder(const char* entry, std::string& folder, bool& subFolders);
// target null: the delete script's call; else the move script's with -TargetFolder.
CStr PSItemsScript(const char* scriptPath, const char* libraryPath, const char* mailbox,
                   const std::string& folder, bool subFolders, const char* target);

// A list of matching expressions (wild(...), sub(...), cmp(...)) as an Exchange folder list
// (property null) or as a content-filter clause on property; 1 when every expression could
// be expressed, 0 otherwise and for a null list. out is emptied first. A value holding
// a character that PowerShell would act on ($, `, quotes, ;, brackets, |, &, <, >, ',',
// line breaks and other control bytes, bytes above 127) becomes one single-quoted literal
// in folder mode and has its single quotes doubled in filter mode.
int32_t PSBuildFolderFilter(int32_t version, const CSZList* list, CStr& out,
                            const char* property, int32_t depth, int32_t quote);

// Runs Exchange shell scripts. PowerShell cannot be had on this system, so a run ends
// where PowerShell is found missing (-2, error "Powershell not found (...)"); the script
// file is written and moved aside as on a failed run. error holds the last failure.
class CPowerShell {
 public:
  CPowerShell() = default;
  virtual ~CPowerShell() = default;

  int32_t RunConsoleCommand(int32_t version, const char* command, CStr* output, int32_t show,
                            int32_t debug);
  // Adds the final line feed to script; -4 when "ps.ps1" cannot be written.
  int32_t RunExchangeScript(int32_t version, CStr& script, CStr* output, int32_t show,
                            int32_t debug);
  int32_t PSRunUnrestricted(int32_t version, const char* scriptPath, CStr* output,
                            int32_t show, int32_t debug);

  int32_t PSSetAnonymousRelay(int32_t version, int32_t grant, const char* connectorName,
                              CStr* output, int32_t show, int32_t debug);
  int32_t PSGrantSystemDatabaseAccess(int32_t version, CStr* output, int32_t show,
                                      int32_t debug);
  int32_t PSSetupJournalMailbox(int32_t version, const CStr& mailbox, CStr* output,
                                int32_t show, int32_t debug);
  int32_t PSNewReceiveConnector(int32_t version, const char* name, const char* bindAddress,
                                int32_t port, const char* remoteIPRanges, const char* fqdn,
                                const char* server, int32_t exchangeServers, CStr* output,
                                int32_t show, int32_t debug);
  // -2 without PowerShell, -5 for a version other than 3 and 4, else the last export run's
  // result.
  int32_t PSGrantExportRights(int32_t version, const char* mailbox, TimeValue startTime,
                              TimeValue endTime, int64_t minimumSize, int64_t maximumSize,
                              const CSZList* subjectInclude, const CSZList* subjectExclude,
                              const CSZList* folderInclude, const CSZList* folderExclude,
                              int32_t grant, int32_t deleteAfter, const char* pstPath,
                              CStr* output, int32_t show, int32_t debug);
  // -1 without PowerShell, 0 for a version other than 4 (nothing runs), -2 when no folder
  // entry led to a run, else the last run's result. A missing helper script or library
  // sets error to "Can't load <its path>" and skips the entry.
  int32_t PSDeleteItems(int32_t version, const char* mailbox, const CSZList* folders,
                        CStr* output, int32_t show, int32_t debug);
  // As PSDeleteItems; also -1 for an empty target or a list that is null, empty or holds
  // "*" (a whole mailbox is never moved).
  int32_t PSMoveItems(int32_t version, const char* mailbox, const CSZList* folders,
                      const char* target, CStr* output, int32_t show, int32_t debug);

  CStr error;

 private:
  // Sets error to "Powershell not found (<the registry reader's text>)" when missing.
  bool PowerShellMissing();
  int32_t RunItemScripts(int32_t version, const char* scriptName, const char* mailbox,
                         const CSZList* folders, const char* target, CStr* output,
                         int32_t show, int32_t debug);
};

#endif  // SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H
