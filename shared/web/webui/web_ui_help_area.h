// CWebUIHelpArea: the web UI's built-in area "help": help topics for a protocol and a mail
// client, read from "webui/help.xml", shown through the page template
// "webui/webhelp.tmpl".
//
// Interface: CWebUIHelpArea(server) (with the static sub-areas "img", "scr" and "css" of
// the page's style and images); HandleRequest (the page, 200). The topic is the element
// "client" whose "uid" equals the GET variable "client" inside the root's child
// "protocol" whose "uid" equals the GET variable "protocol". Without a "protocol"
// variable the page is the index of the topics. Tags: the request's tags first;
// QZV_HELP_ERROR the error text ("Missing webui/help.xml", "webui/help.xml missing root
// node", "Topic not found" also without a "client" variable, or the parser's error;
// nothing for the index); QZV_HELP_TOPICS a list of links to every topic (its "title",
// else its client's "name"); QZV_HELP_NODE_<name> the text of the topic's child element
// <name>; QZV_HELP_TMPL_<name> that text as a template with the request's tags only
// (other tokens write nothing); QZV_HELP_ATTR_<name> the topic's attribute; without a
// topic these three write "Topic not found" (nothing for the index); any other token
// "<!-- Unknown token: <token> -->".
//
// Security: "protocol" and "client" only select elements by exact comparison and never
// name a file. The help texts are the administrator's (they may hold HTML); the topic's
// templates resolve request tags and nothing else. The index writes the uids URL-encoded
// and the titles HTML-escaped.
#ifndef SHARED_WEB_WEBUI_WEB_UI_HELP_AREA_H
#define SHARED_WEB_WEBUI_WEB_UI_HELP_AREA_H

#include <cstdint>

#include "shared/web/webui/web_ui_area.h"

inline constexpr char kWebUIHelpFile[] = "webui/help.xml";

class CXMLNode;

class CWebUIHelpArea : public CWebUIArea {
 public:
  explicit CWebUIHelpArea(CHTTPInterface* server);

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;

 private:
  void WriteTopicTag(CWebRequestContext& ctx, const char* token, CXMLNode* topic,
                     CStr& out);
  static void WriteTopicList(CXMLNode* root, CStr& out);
};

#endif  // SHARED_WEB_WEBUI_WEB_UI_HELP_AREA_H
