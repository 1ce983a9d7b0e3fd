// CApplicationWebUIHost: what the service application gives the web UI component from
// above the web layer (CWebUIHost, web_ui_component.h): its listening servers and the IIS
// check of the platform. The directory service that IIS virtual directories are made
// through belongs to the products; this layer has none, so it answers "not loaded".
//
// Interface:
//   CApplicationWebUIHost(application)  the application (borrowed) outlives the host;
//   AddListeningServer(server) -> the application's AddListeningServer;
//   CheckIISAutoConfig(&version, &issue) -> CheckIISAutoConfig (exchange_iis_integration.h);
//   LoadDirectoryService() -> nonzero; CreateIISVirtualDir / RemoveIISVirtualDir ->
//     nonzero, error telling that IIS is not available. A product that has a directory
//     client overrides these three.
#ifndef SHARED_APPLICATION_WEB_UI_HOST_H
#define SHARED_APPLICATION_WEB_UI_HOST_H

#include <cstdint>

#include "shared/web/webui/web_ui_component.h"

class CServiceApplication;

class CApplicationWebUIHost : public CWebUIHost {
 public:
  explicit CApplicationWebUIHost(CServiceApplication& application) : application(application) {}

  int32_t AddListeningServer(CMultiplexedServer* server) override;
  int32_t CheckIISAutoConfig(CStr* version, CStr* issue) override;
  int32_t LoadDirectoryService() override;
  int32_t CreateIISVirtualDir(const char* name, const char* path, CStr* error) override;
  int32_t RemoveIISVirtualDir(const char* name, CStr* error) override;

 private:
  CServiceApplication& application;
};

#endif  // SHARED_APPLICATION_WEB_UI_HOST_H
