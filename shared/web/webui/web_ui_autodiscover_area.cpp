// CWebUIAutodiscoverArea: the mail ports for a client's set-up (see
// web_ui_autodiscover_area.h).
#include "shared/web/webui/web_ui_autodiscover_area.h"

#include <cstring>
#include <memory>
#include <string>

#include "shared/base/strings/escapes.h"
#include "shared/net/multiplexer/multiplexer_listener.h"
#include "shared/platform/host_name.h"
#include "shared/web/client/http_url.h"
#include "shared/web/templates/template.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Answers a mail client's set-up request by filling an XML template with the server's mail ports.
// The request handler walks the template piece by piece, writing the literal part and then
// resolving the tag behind it, first against the request's tags and then against the protocol
// list. The list expands its options once per usable service, taking services and web UI URL from
// the server at each request, so nothing is cached in the area itself.
constexpr char kProtocolList[] = "QZV_PROTOCOL_LIST";

void AppendXmlText(const char* text, CStr& out) {
  out.AppendEscaped(static_cast<int32_t>(std::strlen(text)), text, kXmlEscape);
}

}  // namespace

CWebUIAutodiscoverArea::CWebUIAutodiscoverArea(CHTTPInterface* server)
    : CWebUIArea(server, "autodiscover") {
  SetAccessLevel(kWebAccessPublic);
}

int32_t CWebUIAutodiscoverArea::HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr&,
                                              CStr& body) {
  CountAccess();
  CTemplate* page = GetServer()->GetTemplate(kWebUIAutodiscoverTemplate, GetServerLog());
  // Without a template the client still gets status 200, with nothing added to the body.
  if (page == nullptr) return 200;
  for (int32_t index = 0; index < page->GetPieceCount(); ++index) {
    page->WriteLiteralPart(index, body);
    const char* token = page->GetTagName(index);
    // The literal part is already written here, so a blank token, which closes the page, needs no
    // more output.
    if (std::strcmp(token, " ") == 0) continue;
    if (ResolveRequestTags(ctx, token, page, &index, body) != 0) continue;
    // Only the prefix is compared, leaving out the terminating zero that sizeof counts, so a token
    // that carries more text after the name still matches.
    if (std::strncmp(token, kProtocolList, sizeof(kProtocolList) - 1) == 0) {
      WriteProtocolList(*page, index, body);
    } else {
      // Putting the delimiters back lets an XML declaration in the template, which looks like a
      // tag, reach the client whole.
      body.Append("<?");
      body.Append(token);
      body.Append("?>");
    }
  }
  return 200;
}

void CWebUIAutodiscoverArea::WriteProtocolList(CTemplate& page, int32_t index, CStr& out) {
  std::unique_ptr<CSZList> options = page.GetTokenOptions(index, -1, nullptr);
  if (options == nullptr) return;
  auto* server = static_cast<CWebUIServer*>(GetServer());
  // The host of the web UI URL, else this machine's name.
  std::string serverName;
  const char* host = nullptr;
  int32_t hostLength = 0;
  ParseHTTPURLHost(server->webUIURL.GetTextOrEmpty(), &host, &hostLength, nullptr);
  // The host is a pointer into the URL text with a length, not a terminated string, so it is
  // copied by length.
  if (host != nullptr && hostLength > 0) {
    serverName.assign(host, static_cast<size_t>(hostLength));
  } else if (!ReadHostName(&serverName)) {
    serverName.clear();
  }
  for (const CMultiplexerListener* service : server->GetAutodiscoverServices()) {
    if (service->GetPort() <= 0 && service->GetSSLPort() <= 0) continue;
    WriteService(*options, page.GetTagName(index), *service, serverName.c_str(), out);
  }
}

void CWebUIAutodiscoverArea::WriteService(const CSZList& options, const char* token,
                                          const CMultiplexerListener& service,
                                          const char* serverName, CStr& out) {
  // The plain port wins when both are set: ports 110 and 995 give "110" with SSL "off", while 0
  // and 995 give "995" with SSL "on".
  const bool plain = service.GetPort() > 0;
  for (int32_t i = 0; i < options.GetCount(); ++i) {
    const char* option = options.GetAt(i);
    if (std::strncmp(option, "QZV_", 4) != 0) {
      out.Append(option);
    } else if (std::strcmp(option, "QZV_PROT") == 0) {
      AppendXmlText(service.GetProtocolName().GetTextOrEmpty(), out);
    } else if (std::strcmp(option, "QZV_SERVER") == 0) {
      AppendXmlText(serverName, out);
    } else if (std::strcmp(option, "QZV_PORT") == 0) {
      out.AppendInt(plain ? service.GetPort() : service.GetSSLPort());
    } else if (std::strcmp(option, "QZV_DOMREQ") == 0 || std::strcmp(option, "QZV_SPA") == 0) {
      out.Append("off");
    } else if (std::strcmp(option, "QZV_SSL") == 0) {
      out.Append(plain ? "off" : "on");
    } else if (std::strcmp(option, "QZV_AUTH") == 0) {
      out.Append("on");
    } else {
      out.Append("<unknown token=\"");
      AppendXmlText(token, out);
      out.Append("\"/>");
    }
  }
}
