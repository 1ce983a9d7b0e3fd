// CWebUIUserPageArea: a web UI area that is one page of a logged-in user's own settings:
// the web UI's login page first, then a page template whose request tags show the
// user's fields, and a form that changes the fields the area lists as editable.
//
// Interface:
//   CWebUIUserPageArea(server, name, pageTemplate, editableFields, log)  login needed
//     (the login template "webui/weblogin.tmpl"), static image, script and style areas,
//     the page template added, each listed field editable through the area's user-field
//     actions ("setusrfield<name>" and the others, see web_area.h);
//   HandleRequest   403 with a short page for a user the area does not accept
//                   (AcceptsUser); otherwise ApplyPagePost for a POST of the session's own
//                   page, then the page with the request's tags, 200;
//   ApplyPagePost(ctx, user) -> whether the user changed (saved by the caller when so);
//                   nothing here: for what a page posts beyond plain user fields.
//
// Security: fields change only in a POST that carries the session's secure id, only the
// listed ones, and only for a user the area accepts (the user-field actions check all
// three). Values reach the page through the request's tags, HTML-escaped.
#ifndef SHARED_WEB_WEBUI_WEB_UI_USER_PAGE_AREA_H
#define SHARED_WEB_WEBUI_WEB_UI_USER_PAGE_AREA_H

#include <cstdint>
#include <initializer_list>

#include "shared/web/webui/web_ui_area.h"

class CLogFile;
class CUserAccount;

class CWebUIUserPageArea : public CWebUIArea {
 public:
  CWebUIUserPageArea(CHTTPInterface* server, const char* name, const char* pageTemplate,
                     std::initializer_list<const char*> editableFields, CLogFile* log);

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;

 protected:
  virtual bool ApplyPagePost(CWebRequestContext& ctx, CUserAccount& user);

 private:
  const char* pageTemplate;  // a constant of the owner
};

#endif  // SHARED_WEB_WEBUI_WEB_UI_USER_PAGE_AREA_H
