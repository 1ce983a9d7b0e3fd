// Test helper: a web area whose page is a template, walked as the pages of the web
// interface walk theirs: every literal piece, then its token offered to the area's request
// resolver (CWebArea::ResolveRequestTags); a token it does not know is written back as
// "<?token?>" (the closing blank token of every template writes nothing).
//
// Interface: CTemplatePageArea(server, name, level); SetPage(text) -> false when the text
// does not parse; acceptsUser (what AcceptsUser answers, yes by default); requests.
#ifndef SHARED_WEB_INTERFACE_TESTING_TEMPLATE_PAGE_AREA_H
#define SHARED_WEB_INTERFACE_TESTING_TEMPLATE_PAGE_AREA_H

#include <string>

#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

class CTemplatePageArea : public CWebArea {
 public:
  CTemplatePageArea(CHTTPInterface* server, const char* name, int32_t level)
      : CWebArea(server, name) {
    SetAccessLevel(level);
  }

  bool SetPage(const std::string& text) {
    return page.LoadFromBuffer(text.c_str(), nullptr, GetKey()) == 1;
  }

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr&,
                        CStr& body) override {
    ++requests;
    for (int32_t index = 0; index < page.GetPieceCount(); ++index) {
      page.WriteLiteralPart(index, body);
      const char* token = page.GetTagName(index);
      if (strcmp(token, " ") == 0) continue;
      if (ResolveRequestTags(ctx, token, &page, &index, body) == 0) {
        body.Append("<?");
        body.Append(token);
        body.Append("?>");
      }
    }
    return 200;
  }

  bool AcceptsUser(CUserAccount*) override { return acceptsUser; }

  bool acceptsUser = true;
  int requests = 0;

 private:
  CTemplate page;
};

#endif  // SHARED_WEB_INTERFACE_TESTING_TEMPLATE_PAGE_AREA_H
