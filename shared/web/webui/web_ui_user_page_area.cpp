// CWebUIUserPageArea: a page of a user's own settings behind the web UI's login (see
// web_ui_user_page_area.h).
#include "shared/web/webui/web_ui_user_page_area.h"

#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

constexpr char kNotAllowedPage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><title>Not available</title></head>"
    "<body><p>This page is not available for your account.</p></body></html>";
constexpr int32_t kHTTPForbidden = 403;

}  // namespace

CWebUIUserPageArea::CWebUIUserPageArea(CHTTPInterface* server, const char* name, const char* pageTemplate,
                                       std::initializer_list<const char*> editableFields, CLogFile* log)
    : CWebUIArea(server, name), pageTemplate(pageTemplate) {
  SetAccessLevel(kWebAccessLogin);
  // Without a server there is nowhere to get the login template from, so none is set.
  if (server != nullptr) SetLoginTemplate(server->GetTemplate(kWebUILoginTemplate, log));
  for (const char* field : editableFields) AllowUserField(field);
  CreateStaticAreas();
  AddTemplate(pageTemplate);
}

// Returning false means nothing to save; an override that changed the user must return true, or
// HandleRequest does not save the change.
bool CWebUIUserPageArea::ApplyPagePost(CWebRequestContext&, CUserAccount&) { return false; }

// The path is checked before the user, so an unknown page gives 404 even to a user who would get
// 403. A post is applied before the page is written, so the answer shows the new values.
int32_t CWebUIUserPageArea::HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char*, CStr&,
                                          CStr& body) {
  CountAccess();
  if (NamesNoPage(pathParts, body)) return kHTTPStatusNotFound;
  CUserAccount* user = ctx.GetCurrentUser();
  if (user == nullptr || !AcceptsUser(user)) {
    body.Append(kNotAllowedPage);
    return kHTTPForbidden;
  }
  if (IsSessionPost(ctx) && ApplyPagePost(ctx, *user)) SaveUser(user, true);
  // A template missing at start (a folder restored later) is looked for again.
  if (GetTemplates().empty()) AddTemplate(pageTemplate);
  // While the template is still missing the answer is 200 with nothing added to the body.
  if (!GetTemplates().empty()) WalkWithRequestTags(ctx, *GetTemplates()[0], body);
  return 200;
}
