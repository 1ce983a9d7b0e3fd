// CApplicationWebUIHost: the service application's side of the web UI (see web_ui_host.h).
#include "shared/application/web_ui_host.h"

#include "shared/application/exchange_iis_integration.h"
#include "shared/application/service_application.h"
#include "shared/base/strings/str.h"

namespace {

// What the directory calls answer without a directory service.
constexpr int32_t kNoDirectoryService = 1;

}  // namespace

int32_t CApplicationWebUIHost::AddListeningServer(CMultiplexedServer* server) {
  return application.AddListeningServer(server);
}

int32_t CApplicationWebUIHost::CheckIISAutoConfig(CStr* version, CStr* issue) {
  return ::CheckIISAutoConfig(version, issue);
}

int32_t CApplicationWebUIHost::LoadDirectoryService() { return kNoDirectoryService; }

int32_t CApplicationWebUIHost::CreateIISVirtualDir(const char*, const char*, CStr* error) {
  if (error != nullptr) error->AssignCString(kIISNotAvailable);
  return kNoDirectoryService;
}

int32_t CApplicationWebUIHost::RemoveIISVirtualDir(const char*, CStr* error) {
  if (error != nullptr) error->AssignCString(kIISNotAvailable);
  return kNoDirectoryService;
}
