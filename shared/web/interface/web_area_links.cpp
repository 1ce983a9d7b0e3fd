// CWebArea's links to direct requests: URLs, text links and image links (see web_area.h
// and direct_url.h).
#include <cstring>
#include <vector>

#include "shared/web/http/http_request.h"
#include "shared/web/interface/direct_url.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"

namespace {

// Turns an area, an action and a parameter into the address of a direct request and writes it as a
// bare URL, a text link, an image or a form's action. The path comes from the area's place in the
// tree unless the caller gives one, and the server's front-end prefix goes before it, empty
// without a server. The link writers build the URL in a string of their own first, then append the
// markup to out, which keeps what it already held.
const char* PrefixOf(const CHTTPInterface* server) {
  return server != nullptr ? server->GetFrontEndPrefix().GetTextOrEmpty() : "";
}

}  // namespace

void CWebArea::DirectURL(CWebRequestContext& ctx, const char* action, const char* parameter,
                         CStr& out) {
  DirectURLForPath(ctx.session, GetAreaPath().GetTextOrEmpty(), action, parameter, out);
}

void CWebArea::DirectURLForPath(CWebSession* session, const char* path, const char* action,
                                const char* parameter, CStr& out) {
  AppendDirectURL(PrefixOf(server), path, action, nullptr, session, parameter, true, out);
}

CStr CWebArea::GetAreaPath() const {
  // The names upwards. A child's path leaves the root out (the dispatch starts there);
  // the root names itself (the dispatch skips its own name).
  std::vector<const char*> names;
  // Names are collected from the leaf up and written in reverse: inbox under webmail under root
  // collects inbox, webmail and gives "/webmail/inbox/". The root alone gives "/root/".
  if (parent == nullptr) names.push_back(GetKey());
  for (const CWebArea* area = this; area->parent != nullptr; area = area->parent) names.push_back(area->GetKey());
  CStr path("/");
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    // An empty key would put two slashes in a row into the path.
    if (**name == 0) continue;
    path.Append(*name);
    path.AppendChar('/');
  }
  return path;
}

void CWebArea::AppendFormAction(CStr& out) const {
  AppendHtmlValue(PrefixOf(server), out);
  AppendHtmlValue(GetAreaPath().GetTextOrEmpty(), out);
}

void CWebArea::LinkHTML(CWebRequestContext& ctx, const char* text, const char* title,
                        const char* action, const char* parameter, CStr& out,
                        const char* target) {
  CStr url;
  DirectURL(ctx, action, parameter, url);
  WriteLink(url, text, title, out, target);
}

void CWebArea::LinkHTMLForPath(CWebSession* session, const char* path, const char* text,
                               const char* title, const char* action, const char* parameter,
                               CStr& out, const char* target) {
  CStr url;
  DirectURLForPath(session, path, action, parameter, url);
  WriteLink(url, text, title, out, target);
}

void CWebArea::WriteLink(const CStr& url, const char* text, const char* title, CStr& out,
                         const char* target) {
  // The opening ends inside the quoted href value, so the URL follows directly and the next quote
  // written closes it.
  AppendLinkOpening(target, out);
  out.AppendCStr(url);
  if (title != nullptr && *title != 0) {
    out.Append("\" title=\"");
    AppendHtmlValue(title, out);
  }
  out.Append("\">\r\n");
  if (text != nullptr) {
    WriteTextWithCodeTable(charsetId, charsetId, static_cast<int32_t>(strlen(text)), text, out,
                           kTextEscape, 0, nullptr);
  }
  out.Append("</a>\r\n");
}

void CWebArea::ImageLink(CWebRequestContext& ctx, const char* alt, const char* action,
                         const char* name, const char* parameter, CStr& out, bool maxSize,
                         bool withLink) {
  CStr url;
  DirectURL(ctx, action, parameter, url);
  out.Append("<a name=\"");
  AppendHtmlValue(name, out);
  if (withLink) {
    out.Append("\" href=\"");
    out.AppendCStr(url);
    out.Append("\" target=\"imageWindow");
  }
  // This quote closes whichever attribute was written last: target with a link, name without one.
  out.Append("\"><img alt=\"");
  AppendHtmlValue(alt, out);
  out.Append("\"");
  if (maxSize) out.Append(" class=\"maxsize\"");
  out.Append(" src=\"");
  // The image is fetched from the same URL that the link opens.
  out.AppendCStr(url);
  out.Append("\"/>");
  out.Append("</a>\r\n");
}
