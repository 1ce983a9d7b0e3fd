// CWebUIHelpArea: help topics from webui/help.xml (see web_ui_help_area.h).
#include "shared/web/webui/web_ui_help_area.h"

#include <cstring>
#include <memory>
#include <string>

#include "shared/platform/file_system.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/templates/template.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

constexpr char kMissingFile[] = "Missing webui/help.xml";
constexpr char kMissingRoot[] = "webui/help.xml missing root node";
constexpr char kTopicNotFound[] = "Topic not found";
constexpr size_t kHelpFileLimit = 4 * 1024 * 1024;
constexpr char kNodePrefix[] = "QZV_HELP_NODE_";
constexpr char kTemplatePrefix[] = "QZV_HELP_TMPL_";
constexpr char kAttributePrefix[] = "QZV_HELP_ATTR_";

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The child of parent named name whose "uid" equals uid exactly.
CXMLNode* FindByUid(CXMLNode* parent, const char* name, const char* uid) {
  for (CXMLNode* child = parent->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    const char* own = child->GetAttribute("uid");
    if (child->IsNamed(name) && own != nullptr && std::strcmp(own, uid) == 0) return child;
  }
  return nullptr;
}

}  // namespace

CWebUIHelpArea::CWebUIHelpArea(CHTTPInterface* server) : CWebUIArea(server, "help") {}

int32_t CWebUIHelpArea::HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr&,
                                      CStr& body) {
  CountAccess();
  CStr error;
  CXMLDocument document;
  CXMLNode* topic = nullptr;
  std::string text;
  if (!FsReadSmallFile(kWebUIHelpFile, kHelpFileLimit, &text)) {
    error.AssignCString(kMissingFile);
  } else if (document.Parse(static_cast<int32_t>(text.size()), text.c_str(), &error) != 0) {
    if (error.GetLength() == 0) error.AssignCString(kMissingRoot);
  } else {
    const char* protocol = ctx.request->GetQueryVar(8, "protocol", true);
    const char* client = ctx.request->GetQueryVar(6, "client", true);
    CXMLNode* protocolNode = nullptr;
    if (document.root == nullptr || protocol == nullptr) {
      error.AssignCString(kMissingRoot);
    } else if ((protocolNode = FindByUid(document.root.get(), "protocol", protocol)) == nullptr ||
               client == nullptr ||
               (topic = FindByUid(protocolNode, "client", client)) == nullptr) {
      error.AssignCString(kTopicNotFound);
    }
  }

  CTemplate* page = GetServer()->GetTemplate(kWebUIHelpTemplate, GetServerLog());
  if (page == nullptr) return 200;
  for (int32_t index = 0; index < page->GetPieceCount(); ++index) {
    page->WriteLiteralPart(index, body);
    const char* token = page->GetTagName(index);
    if (std::strcmp(token, " ") == 0) continue;
    if (ResolveRequestTags(ctx, token, page, &index, body) != 0) continue;
    if (std::strcmp(token, "QZV_HELP_ERROR") == 0) {
      body.Append(error.GetTextOrEmpty());
    } else if (StartsWith(token, "QZV_HELP_")) {
      WriteTopicTag(ctx, token, topic, body);
    } else {
      body.Append("<!-- Unknown token: ");
      body.Append(token);
      body.Append(" -->");
    }
  }
  return 200;
}

void CWebUIHelpArea::WriteTopicTag(CWebRequestContext& ctx, const char* token, CXMLNode* topic,
                                   CStr& out) {
  const bool node = StartsWith(token, kNodePrefix);
  const bool tmpl = StartsWith(token, kTemplatePrefix);
  const bool attribute = StartsWith(token, kAttributePrefix);
  if (!node && !tmpl && !attribute) {
    out.Append("<!-- Unknown token: ");
    out.Append(token);
    out.Append(" -->");
    return;
  }
  if (topic == nullptr) {
    out.Append(kTopicNotFound);
    return;
  }
  const char* name = token + std::strlen(kNodePrefix);  // the three prefixes are as long
  if (attribute) {
    const char* value = topic->GetAttribute(name);
    if (value != nullptr) out.Append(value);
    return;
  }
  const char* text = topic->GetChildText(name);
  if (text == nullptr) return;
  if (node) {
    out.Append(text);
    return;
  }
  CTemplate help;
  if (help.LoadFromBuffer(text, nullptr, name) == 1) WalkWithRequestTags(ctx, help, out);
}
