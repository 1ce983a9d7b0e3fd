// CMailServerWebUIHost: the mail server's host of its web UI: the service application's
// (web_ui_host.h) with the directory client (CADSIClient) as the way to IIS virtual
// directories, kept in the platform's IIS object store (no store: no IIS, and the
// client's bind failure).
//
// Interface: CMailServerWebUIHost(application); LoadDirectoryService() -> the client's
//   Load (0); CreateIISVirtualDir (read and script access) / RemoveIISVirtualDir -> the
//   client's result on web site 1, error receiving its detail text.
#ifndef MAILSERVER_APPLICATION_MAIL_SERVER_WEB_UI_HOST_H
#define MAILSERVER_APPLICATION_MAIL_SERVER_WEB_UI_HOST_H

#include <cstdint>

#include "shared/application/web_ui_host.h"
#include "shared/users/adsi_client.h"

class CMailServerWebUIHost : public CApplicationWebUIHost {
 public:
  using CApplicationWebUIHost::CApplicationWebUIHost;

  int32_t LoadDirectoryService() override;
  int32_t CreateIISVirtualDir(const char* name, const char* path, CStr* error) override;
  int32_t RemoveIISVirtualDir(const char* name, CStr* error) override;

 private:
  CADSIClient directory;
};

#endif  // MAILSERVER_APPLICATION_MAIL_SERVER_WEB_UI_HOST_H
