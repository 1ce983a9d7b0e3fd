// CMailServerWebUIHost: IIS virtual directories through the directory client (see
// mail_server_web_ui_host.h).
#include "mailserver/application/mail_server_web_ui_host.h"

namespace {

// The default web site of IIS, and the rights of the web UI's folder there: read and
// run scripts.
constexpr int32_t kDefaultWebSite = 1;
constexpr int32_t kVirtualDirReadAndScript = 0x01 | 0x04;

}  // namespace

int32_t CMailServerWebUIHost::LoadDirectoryService() { return directory.Load(); }

int32_t CMailServerWebUIHost::CreateIISVirtualDir(const char* name, const char* path, CStr* error) {
  CStr detail;
  const int32_t result =
      directory.CreateIISVirtualDir(kDefaultWebSite, name, path, detail, kVirtualDirReadAndScript);
  if (error != nullptr) error->Assign(detail);
  return result;
}

int32_t CMailServerWebUIHost::RemoveIISVirtualDir(const char* name, CStr* error) {
  CStr detail;
  const int32_t result = directory.DeleteIISVirtualDir(kDefaultWebSite, name, nullptr, detail, 0);
  if (error != nullptr) error->Assign(detail);
  return result;
}
