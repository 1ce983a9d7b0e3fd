// The Exchange and IIS calls that the start-up, the command line and the web user
// interface make. Neither Exchange nor IIS exists on Linux and no real Exchange server
// is reached from here: every call answers "not available", except that the setting
// "ExchangeForcePresent" still makes Exchange count as present, as the administrator
// asked.
//
// Interface:
//   SetExchangeForcePresent(flag) / IsExchangeForcePresent()
//   DetectExchangeVersion(&version) -> nonzero when Exchange counts as present (only when
//     forced; version then 4 unless the caller set another)
//   CheckIISAutoConfig(&version, &issue) -> 0 (IIS cannot be configured)
//   IsPowerShellInstalled(info) -> 0, info (may be null) telling why
//   PSSetAnonymousRelay, PSGrantExportRights, PSNewReceiveConnector,
//   CPowerShell::RunExchangeScript -> 0 (nothing ran), output telling why
// (The directory client, CADSIClient, is in shared/users/adsi_client.h.)
#ifndef SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H
#define SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H

#include <cstdint>

class CStr;

inline constexpr char kExchangeNotAvailable[] =
    "Exchange and its PowerShell are not available on this system";
inline constexpr char kIISNotAvailable[] = "IIS is not available on this system";

void SetExchangeForcePresent(int32_t flag);
int32_t IsExchangeForcePresent();

int32_t DetectExchangeVersion(int32_t* version);
int32_t CheckIISAutoConfig(CStr* version, CStr* issueText);
int32_t IsPowerShellInstalled(CStr* information);

int32_t PSSetAnonymousRelay(int32_t version, int32_t enable, const char* connectorName,
                            CStr* output, int32_t show, int32_t debug);
int32_t PSGrantExportRights(int32_t version, const char* mailbox, const char* after,
                            const char* before, int64_t minimumSize, int64_t maximumSize,
                            const char* subjectInclude, const char* subjectExclude,
                            const char* folderInclude, const char* folderExclude,
                            int32_t one, int32_t deleteFlag, const char* pstFile, CStr* output,
                            int32_t show, int32_t debug);
int32_t PSNewReceiveConnector(int32_t version, const char* name, const char* bindings,
                              int32_t port, const char* acceptedAddresses, const char* fqdn,
                              const char* server, int32_t bypass, CStr* output, int32_t show,
                              int32_t debug);

class CPowerShell {
 public:
  static int32_t RunExchangeScript(int32_t version, const char* scriptName, CStr* output,
                                   int32_t show, int32_t debug);
};

#endif  // SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H
