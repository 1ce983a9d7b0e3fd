// CWebUIHelpArea: help topics from webui/help.xml (see web_ui_help_area.h).
#include "shared/web/webui/web_ui_help_area.h"

#include <cstring>
#include <memory>
#include <string>

#include "shared/platform/file_system.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/templates/template.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Serves help topics read from an XML file as pages drawn from a template. Each request reads and
// parses the file anew, picks a topic by the protocol and client in the query, or none for the
// index, and then walks the page template. Problems with the file or the topic become an error
// text that the template can show, so the page is drawn in those cases too. The topic points into
// the parsed document, which must therefore live until the walk is over.
constexpr char kMissingFile[] = "Missing webui/help.xml";
constexpr char kMissingRoot[] = "webui/help.xml missing root node";
constexpr char kTopicNotFound[] = "Topic not found";
constexpr size_t kHelpFileLimit = 4 * 1024 * 1024;
constexpr char kNodePrefix[] = "QZV_HELP_NODE_";
constexpr char kTemplatePrefix[] = "QZV_HELP_TMPL_";
constexpr char kHelpAttributePrefix[] = "QZV_HELP_ATTR_";

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Tells the tags that need a topic from other unknown ones, so the index page can leave them out.
bool IsTopicTag(const char* token) {
  return StartsWith(token, kNodePrefix) || StartsWith(token, kTemplatePrefix) || StartsWith(token, kHelpAttributePrefix);
}

// The child of parent named name whose "uid" equals uid exactly.
CXMLNode* FindByUid(CXMLNode* parent, const char* name, const char* uid) {
  // Children without a uid are passed over, and with duplicate uids the first in document order
  // wins.
  for (CXMLNode* child = parent->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    const char* own = child->GetAttribute("uid");
    if (child->IsNamed(name) && own != nullptr && std::strcmp(own, uid) == 0) return child;
  }
  return nullptr;
}

}  // namespace

CWebUIHelpArea::CWebUIHelpArea(CHTTPInterface* server) : CWebUIArea(server, "help") {
  CreateStaticAreas();
}

void CWebUIHelpArea::WriteTopicList(CXMLNode* root, CStr& out) {
  // The root is null when the file could not be read or parsed; the tag then writes nothing, not
  // even an empty list.
  if (root == nullptr) return;
  out.Append("<ul class=\"helptopics\">");
  for (CXMLNode* protocol = root->GetFirstChild(); protocol != nullptr; protocol = protocol->NextSibling()) {
    const char* protocolUid = protocol->GetAttribute("uid");
    if (!protocol->IsNamed("protocol") || protocolUid == nullptr) continue;
    for (CXMLNode* client = protocol->GetFirstChild(); client != nullptr; client = client->NextSibling()) {
      const char* clientUid = client->GetAttribute("uid");
      if (!client->IsNamed("client") || clientUid == nullptr) continue;
      const char* title = client->GetChildText("title");
      // The link text falls back in steps, from the title child to the name attribute and last to
      // the uid, so a link has a text even when the first two are missing or empty.
      if (title == nullptr || *title == 0) title = client->GetAttribute("name");
      out.Append("<li><a href=\"?protocol=");
      // Values in the link are escaped for a URL, while the text shown below is escaped for HTML;
      // the two are not interchangeable.
      AppendUrlValue(protocolUid, out);
      out.Append("&amp;client=");
      AppendUrlValue(clientUid, out);
      out.Append("\">");
      AppendHtmlValue(title != nullptr && *title != 0 ? title : clientUid, out);
      out.Append("</a></li>");
    }
  }
  out.Append("</ul>");
}

int32_t CWebUIHelpArea::HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char*, CStr&,
                                      CStr& body) {
  CountAccess();
  // The access is counted before this check, so requests answered with 404 count as well.
  if (NamesNoPage(pathParts, body)) return kHTTPStatusNotFound;
  CStr error;
  CXMLDocument document;
  CXMLNode* topic = nullptr;
  // Without a "protocol" the page is the index of the topics: no topic, no error.
  const bool index = ctx.request->GetQueryVar(8, "protocol", true) == nullptr;
  std::string text;
  if (!FsReadSmallFile(kWebUIHelpFile, kHelpFileLimit, &text)) {
    error.AssignCString(kMissingFile);
  } else if (document.Parse(static_cast<int32_t>(text.size()), text.c_str(), &error) != 0) {
    // The parser's own message is kept when it gives one; the general text only fills the gap.
    if (error.GetLength() == 0) error.AssignCString(kMissingRoot);
  } else {
    const char* protocol = ctx.request->GetQueryVar(8, "protocol", true);
    const char* client = ctx.request->GetQueryVar(6, "client", true);
    CXMLNode* protocolNode = nullptr;
    // The order of the tests carries the lookup: the root is checked before it is used, and the
    // client is searched only after its protocol was found. Outside the index, protocol is not
    // null, because index was set from the same query variable.
    if (document.root == nullptr) {
      error.AssignCString(kMissingRoot);
    } else if (!index && ((protocolNode = FindByUid(document.root.get(), "protocol", protocol)) == nullptr ||
                          client == nullptr || (topic = FindByUid(protocolNode, "client", client)) == nullptr)) {
      error.AssignCString(kTopicNotFound);
    }
  }

  CTemplate* page = GetServer()->GetTemplate(kWebUIHelpTemplate, GetServerLog());
  if (page == nullptr) return 200;
  // The writer captures locals by reference, which works because the walk finishes before this
  // method returns.
  WalkPage(ctx, *page, body, [&](CTemplate&, int32_t&, const char* token, CStr& out) {
    if (std::strcmp(token, "QZV_HELP_ERROR") == 0) {
      out.Append(error.GetTextOrEmpty());
    } else if (std::strcmp(token, "QZV_HELP_TOPICS") == 0) {
      WriteTopicList(document.root.get(), out);
    } else if (!index || !IsTopicTag(token)) {
      // On the index there is no topic, so topic tags are left blank; passing them on would print
      // "Topic not found" into a page that has no error.
      WriteTopicTag(ctx, token, topic, out);
    }
  });
  return 200;
}

// The prefix chooses the source: an attribute of the topic, the text of a child node, or a child's
// text treated as a template of its own. For "QZV_HELP_NODE_title" the name is "title" and the
// child's text is written. A name the topic does not have writes nothing.
void CWebUIHelpArea::WriteTopicTag(CWebRequestContext& ctx, const char* token, CXMLNode* topic,
                                   CStr& out) {
  const bool node = StartsWith(token, kNodePrefix);
  const bool tmpl = StartsWith(token, kTemplatePrefix);
  const bool attribute = StartsWith(token, kHelpAttributePrefix);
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
  // The topic's text is walked with no writer from this method, so a topic tag inside it does not
  // lead back here and the expansion cannot recurse. Text that does not load as a template is left
  // out.
  if (help.LoadFromBuffer(text, nullptr, name) == 1) WalkWithRequestTags(ctx, help, out);
}
