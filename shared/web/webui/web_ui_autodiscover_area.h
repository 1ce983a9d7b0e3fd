// CWebUIAutodiscoverArea: the web UI's built-in area "autodiscover", public: the page a
// mail client's set-up reads the server's mail ports from, made from the template
// "webui/webautodiscover.tmpl" and the services the product added to the server
// (CWebUIServer::AddAutodiscoverService).
//
// Interface: CWebUIAutodiscoverArea(server); HandleRequest (the page, 200). Tags: the
// request's tags first; QZV_PROTOCOL_LIST[options] writes its options once for every
// service whose plain or TLS port is set, each option literal text except the sub-tags
// QZV_PROT (the protocol name), QZV_SERVER (the host of the web UI URL, else this
// machine's name), QZV_PORT (the plain port when set, else the TLS port), QZV_DOMREQ and
// QZV_SPA ("off"), QZV_SSL ("off" with a plain port, else "on"), QZV_AUTH ("on") and
// any other "<unknown token="..."/>"; other tokens are written back as they stand.
//
// Security: the names written (protocol, host) are XML-escaped: the reply is XML.
#ifndef SHARED_WEB_WEBUI_WEB_UI_AUTODISCOVER_AREA_H
#define SHARED_WEB_WEBUI_WEB_UI_AUTODISCOVER_AREA_H

#include <cstdint>

#include "shared/web/webui/web_ui_area.h"

class CMultiplexerListener;
class CTemplate;

class CWebUIAutodiscoverArea : public CWebUIArea {
 public:
  explicit CWebUIAutodiscoverArea(CHTTPInterface* server);

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;

 private:
  void WriteProtocolList(CTemplate& page, int32_t index, CStr& out);
  void WriteService(const CSZList& options, const char* token, const CMultiplexerListener& service,
                    const char* serverName, CStr& out);
};

#endif  // SHARED_WEB_WEBUI_WEB_UI_AUTODISCOVER_AREA_H
