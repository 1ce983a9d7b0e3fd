// The Exchange rows of the command line, through the Exchange integration of
// mail_server_exchange.cpp (the directory over LDAP; no Exchange server is reached):
//   -exchangesmtpsettings <user> <password> <Exchange instance> <SMTP instance> <IP>
//       <port> [<smart host>]   the integration with these values; "Done" or the error
//       text in a box titled "Exchange Integration";
//   -exchangeintegrate -m <machine> -a <admin> -p <password> -i <instance>
//       -sm <smart host> -ip <address> [-port <port>, 2500]   the integration with SMTP
//       service instance 1; its steps go to logs/exint.log;
//   -exchangeunintegrate -m -a -p -i   the settings of ./exchangesettings.cfg restored;
//       its steps go to logs/exunint.log;
//   -exchangepresent   whether Exchange's setup left its registry entries, in a box;
//   -mxlookup <domain>   the domain's MX list in a box titled "MX Lookup" (the
//       framework's own "-mxlookup" is asked first, so this row is not reached).
// A failed integration sets exit status 1 and prints its error text.
//
// Security: the passwords come from the command line as the options define it; they
// reach neither a box, nor a log, nor the step logs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/os/message_box.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/socket/network_startup.h"
#include "shared/users/adsi_client.h"

namespace {

constexpr char kIntegrationTitle[] = "Exchange Integration";
constexpr char kIntegrateLog[] = "./logs/exint.log";
constexpr char kUnintegrateLog[] = "./logs/exunint.log";
constexpr int32_t kIntegrateDefaultPort = 2500;
constexpr int32_t kToolSmtpInstance = 1;

const char* VersionName(int32_t version) {
  switch (version) {
    case kExchange2000: return "2000";
    case kExchange2003: return "2003";
    case kExchange2007: return "2007";
    case kExchange2010: return "2010";
    case kExchange2013: return "2013";
    default: return "unknown";
  }
}

int32_t NumberOr(const char* text, int32_t fallback) { return text != nullptr ? std::atoi(text) : fallback; }

}  // namespace

// Ends an integration tool: its steps written to the log file, a failure printed. 1.
int32_t CMailServerApp::EndIntegrationTool(int32_t result, const CStr& errorText, const CStr& steps,
                                           const char* logPath) {
  EndDirectoryTool();
  WriteFileData(logPath, steps.GetLength(), steps.GetData(), "wb", 1, 0);
  if (result != 0) {
    std::printf("%s\n", errorText.GetTextOrEmpty());
    SetExitStatus(1);
  }
  return 1;
}

void CMailServerApp::BeginDirectoryTool() {
  NetworkStartup(0);
  OpenUserStore();
  if (ReadToolConfiguration()) ConfigureUserStore(Configuration(), GetSchemaRoot());
}

void CMailServerApp::EndDirectoryTool() {
  CloseUserStore();
  NetworkShutdown();
}

int32_t CMailServerApp::ExchangeSmtpSettingsTool() {
  if (GetArguments().GetCount() < 8) {
    CStr usage;
    usage.Format("Usage: %s -exchangesmtpsettings <username> <password> <ExchangeInstance> "
                 "<SMTPServerInstance> <IP> <Port> [<smarthost>]\n",
                 ToolArgument(0));
    ShowMessageBoxStr(kBoxError, kIntegrationTitle, usage, kIntegrationTitle);
    SetExitStatus(1);
    return 1;
  }
  BeginDirectoryTool();
  CStr errorText;
  CStr logText;
  const int32_t result = ExchangeIntegrate(1, nullptr, ToolArgument(2), ToolArgument(3), std::atoi(ToolArgument(4)),
                                           std::atoi(ToolArgument(5)), ToolArgument(6), std::atoi(ToolArgument(7)),
                                           ToolArgument(8) != nullptr ? ToolArgument(8) : "", errorText, logText);
  EndDirectoryTool();
  if (result != 0) {
    ShowMessageBoxStr(kBoxError, kIntegrationTitle, errorText, kIntegrationTitle);
    SetExitStatus(1);
  } else {
    ShowMessageBox(kBoxInformation, kIntegrationTitle, "Done", kIntegrationTitle);
  }
  return 1;
}

int32_t CMailServerApp::ExchangeIntegrateTool() {
  BeginDirectoryTool();
  CStr errorText;
  CStr logText;
  const int32_t result =
      ExchangeIntegrate(1, NamedToolArgument("-m"), NamedToolArgument("-a"), NamedToolArgument("-p"),
                        NumberOr(NamedToolArgument("-i"), 0), kToolSmtpInstance, NamedToolArgument("-ip"),
                        NumberOr(NamedToolArgument("-port"), kIntegrateDefaultPort), NamedToolArgument("-sm"),
                        errorText, logText);
  return EndIntegrationTool(result, errorText, logText, kIntegrateLog);
}

int32_t CMailServerApp::ExchangeUnintegrateTool() {
  BeginDirectoryTool();
  SetExchangeParameters(true, NamedToolArgument("-a"), NamedToolArgument("-p"),
                        NumberOr(NamedToolArgument("-i"), 0), kToolSmtpInstance);
  CStr errorText;
  CStr logText;
  const int32_t result = ExchangeUnintegrate(1, NamedToolArgument("-m"), errorText, logText);
  return EndIntegrationTool(result, errorText, logText, kUnintegrateLog);
}

int32_t CMailServerApp::ExchangePresentTool() {
  int32_t version = kExchangeUnknown;
  CStr report;
  CStr text;
  if (DetectExchangeVersion(&version, &report) != 0) {
    text.Format("Exchange %s registry entries present", VersionName(version));
  } else {
    text.Format("Exchange registry entries not present:\n%s", report.GetTextOrEmpty());
  }
  ShowMessageBoxStr(kBoxInformation, "Exchange", text, nullptr);
  return 1;
}

int32_t CMailServerApp::MXLookupTool() {
  const char* domain = ToolArgument(2);
  NetworkStartup(1);
  std::unique_ptr<CSZList> hosts;
  int result = DNSLookupMX(domain, hosts);
  for (int32_t waited = 0; result == -3 && waited < 30000; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    result = DNSLookupMX(domain, hosts);
  }
  CStr text;
  if (result == 0 && hosts != nullptr && hosts->GetCount() > 0) {
    text.Format("MX entries found for host '%s':", domain != nullptr ? domain : "");
    for (int32_t i = 0; i < hosts->GetCount(); i++) text.AppendFormat("\n\t%s", hosts->GetAt(i));
  } else {
    text.Format("NO MX entries found for host '%s'", domain != nullptr ? domain : "");
  }
  ShowMessageBoxStr(kBoxInformation, "MX Lookup", text, "MX Lookup");
  NetworkShutdown();
  return 1;
}
