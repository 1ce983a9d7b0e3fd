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
//   CheckIISAutoConfig(&version, &issue) -> 0 (IIS cannot be configured)
//   IsPowerShellInstalled(info) -> 0, info (may be null) telling why
//   PSSetAnonymousRelay, PSGrantExportRights, PSNewReceiveConnector,
//   CPowerShell::RunExchangeScript -> 0 (nothing ran), output telling why
//
// Security: the registry is only read (nothing is created on the way).
#ifndef SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H
#define SHARED_APPLICATION_EXCHANGE_IIS_INTEGRATION_H

#include <cstdint>
#include <optional>
#include <string>

class CStr;

inline constexpr char kExchangeNotAvailable[] =
    "Exchange and its PowerShell are not available on this system";
inline constexpr char kIISNotAvailable[] = "IIS is not available on this system";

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
