// The IIS rows of the command line, on SMTP service instance 1 and web site 1 of the IIS
// objects (the platform's IIS object store, data/iis/metabase.iis; without it every bind
// fails), and the IIS and Exchange services stopped or started as a group:
//   -smtpsvcgetsmarthost         "Smarthost (type %ld): %s" with the smart host
//   -smtpsvcsetsmarthost <host>  sets it; the same line with the previous values
//                                (nothing happens without a host)
//   -smtpsvcsetport <port>       the bindings become "127.0.0.1:<port>"; success and each
//                                previous binding, or the usage texts without a port or
//                                with port 0
//   -testiis                     the virtual directory "test" made and deleted again
//   -exchangestop, -exchangestart  StartStopMailServices in stop or start order
// Each prints its failure text and sets exit status 1 when the IIS call failed.
//
// Security: only the fixed instance 1 and site 1 are touched; the host and port come
// from the operator's command line.
#include <cstdio>
#include <cstdlib>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/exchange/mail_services.h"
#include "shared/base/lists/sz_list.h"
#include "shared/users/adsi_client.h"

namespace {

constexpr int32_t kToolSmtpInstance = 1;

void PrintSmartHost(int32_t type, const CStr& host) {
  std::printf("Smarthost (type %ld): %s\n", static_cast<long>(type), host.GetTextOrEmpty());
}

}  // namespace

int32_t CMailServerApp::SmtpSvcGetSmartHostTool() {
  CADSIClient client;
  client.Load();
  int32_t type = 0;
  CStr host;
  const int32_t result = client.GetIISSmtpSmartHost(kToolSmtpInstance, type, host);
  if (result == kADSISuccess) {
    PrintSmartHost(type, host);
  } else {
    std::printf("Get SMTP Svc smarthost failed, error 0x%x\n", static_cast<unsigned>(result));
    SetExitStatus(1);
  }
  std::fflush(stdout);
  return 1;
}

int32_t CMailServerApp::SmtpSvcSetSmartHostTool() {
  const char* newHost = ToolArgument(2);
  if (newHost == nullptr) return 1;
  CADSIClient client;
  client.Load();
  int32_t oldType = 0;
  CStr oldHost;
  CStr detail;
  const int32_t result =
      client.SetIISSmtpSmartHost(kToolSmtpInstance, newHost, oldType, oldHost, detail);
  if (result == kADSISuccess) {
    PrintSmartHost(oldType, oldHost);
  } else {
    std::printf("Set SMTP Svc smarthost failed, error 0x%x\n", static_cast<unsigned>(result));
    SetExitStatus(1);
  }
  std::fflush(stdout);
  return 1;
}

int32_t CMailServerApp::SmtpSvcSetPortTool() {
  CADSIClient client;
  if (client.Load() != 0) {
    std::printf("Active Dir Init failed\n");
    SetExitStatus(1);
    return 1;
  }
  const char* portText = ToolArgument(2);
  if (portText == nullptr) {
    std::printf("Usage: -smtpsvcsetport <portnumber>\n");
  } else if (const long port = std::atol(portText); port == 0) {
    std::printf("Usage: -smtpsvcsetport <portnumber>\nERROR: Port should not be zero\n");
  } else {
    CStr binding;
    binding.Format("127.0.0.1:%ld", port);
    CSZList oldBindings;
    CStr detail;
    const int32_t result =
        client.SetIISSmtpBindings(kToolSmtpInstance, binding.GetTextOrEmpty(), oldBindings, detail);
    if (result == kADSISuccess) {
      std::printf("-smtpsvcsetport (Port:%ld) success\n", port);
      for (int32_t i = 0; i < oldBindings.GetCount(); i++) {
        std::printf("\tPrevious settings: %s\n", oldBindings.GetAt(i));
      }
    } else {
      std::printf("Set SMTP Svc bindings (Port:%ld) failed, error 0x%x\n", port,
                  static_cast<unsigned>(result));
      SetExitStatus(1);
    }
  }
  std::fflush(stdout);
  return 1;
}

int32_t CMailServerApp::TestIISTool() {
  if (TestIISVirtualDir() != kADSISuccess) SetExitStatus(1);
  return 1;
}

int32_t CMailServerApp::ExchangeStopTool() {
  StartStopMailServices(kMailServicesStop);
  return 1;
}

int32_t CMailServerApp::ExchangeStartTool() {
  StartStopMailServices(kMailServicesStart);
  return 1;
}
