// CMailServerWebUIHost: IIS virtual directories through the directory client (see
// mail_server_web_ui_host.h).
#include "mailserver/application/mail_server_web_ui_host.h"

namespace {

// The default web site of IIS, and the rights of the web UI's folder there: read and
// run scripts.
constexpr char kDefaultWebSite[] = "IIS://localhost/W3SVC/1/Root";
constexpr int32_t kVirtualDirReadAndScript = 0x0001 | 0x0200;

}  // namespace

int32_t CMailServerWebUIHost::LoadDirectoryService() { return directory.Load(); }

int32_t CMailServerWebUIHost::CreateIISVirtualDir(const char* name, const char* path, CStr* error) {
  return directory.CreateIISVirtualDir(kDefaultWebSite, name, path, error, kVirtualDirReadAndScript);
}

int32_t CMailServerWebUIHost::RemoveIISVirtualDir(const char* name, CStr* error) {
  return directory.RemoveIISVirtualDir(kDefaultWebSite, name, error);
}
