// CServerTemplate: a template that belongs to a web server's template cache; it knows
// the server it was loaded for, and the server decides whether "mywebui" overrides it.
//
// Interface: CServerTemplate(server, overridesEnabled); GetServer(). The virtual
// operations are CTemplate's.
//
// Ownership: the server owns its cache and with it every CServerTemplate; the server
// pointer is borrowed.
#ifndef SHARED_WEB_TEMPLATES_SERVER_TEMPLATE_H
#define SHARED_WEB_TEMPLATES_SERVER_TEMPLATE_H

#include <cstdint>

#include "shared/web/templates/template.h"

class CHTTPInterface;

class CServerTemplate : public CTemplate {
 public:
  // overridesEnabled: the server's setting, passed on to CTemplate.
  CServerTemplate(CHTTPInterface* server, int32_t overridesEnabled)
      : CTemplate(overridesEnabled), server(server) {}
  ~CServerTemplate() override = default;

  CHTTPInterface* GetServer() const { return server; }

 private:
  CHTTPInterface* server;
};

#endif  // SHARED_WEB_TEMPLATES_SERVER_TEMPLATE_H
