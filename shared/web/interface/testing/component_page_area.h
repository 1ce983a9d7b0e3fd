// Test helpers for web components: a component that counts what happens to it and a
// template page area that makes such components for its session.
//
// Interface:
//   CCountingComponent(name, cache)   HandleAction counts calls, keeps act and prm of a POST
//       that targets it (lastAct, lastPrm) and, for "act=inc", counts up `value` and
//       answers changed; RenderBody writes
//       "<p id=\"<name>-body\">renders=N size=S value=V</p>", a size bar with all four
//       buttons, an image button and an action link whose act, prm and title are
//       `payload`, and paging links (fails instead while `failRender` is set);
//       HandleDirectRequest answers "act=img" with a small text response, declines others;
//   CComponentPageArea(server, name, level)   a CTemplatePageArea whose CreateComponent
//       makes a CCountingComponent for the names in `cached` (caching) and `uncached`;
//       `created` counts the components it made.
#ifndef SHARED_WEB_INTERFACE_TESTING_COMPONENT_PAGE_AREA_H
#define SHARED_WEB_INTERFACE_TESTING_COMPONENT_PAGE_AREA_H

#include <cstring>
#include <set>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/testing/template_page_area.h"
#include "shared/web/interface/web_component.h"

class CCountingComponent : public CWebComponent {
 public:
  CCountingComponent(const char* name, bool cache) : CWebComponent(name, cache) {}

  bool HandleAction(CWebRequestContext& ctx) override {
    ++actions;
    const char* act = ctx.request->GetPostVar(3, "act", true);
    if (IsTarget(ctx.request)) {
      lastAct = act != nullptr ? act : "";
      const char* prm = ctx.request->GetPostVar(3, "prm", true);
      lastPrm = prm != nullptr ? prm : "";
    }
    if (!IsTarget(ctx.request) || act == nullptr || strcmp(act, "inc") != 0) return false;
    ++value;
    return true;
  }

  bool RenderBody(CWebRequestContext&, CStr& out) override {
    if (failRender) {
      out.Append("half a body");
      return false;
    }
    ++renders;
    out.Append(("<p id=\"" + std::string(GetKey()) + "-body\">renders=" + std::to_string(renders) +
                " size=" + std::to_string(GetSizeState()) + " value=" + std::to_string(value) +
                "</p>")
                   .c_str());
    WriteSizeBar(out, kSizeButtonMin | kSizeButtonMed | kSizeButtonMax | kSizeButtonClose);
    WriteImageButton("img/x.gif", payload.c_str(), payload.c_str(), payload.c_str(), out, 3);
    WriteActionLink(payload.c_str(), payload.c_str(), payload.c_str(), out, payload.c_str(),
                    payload.c_str(), true);
    CSZList texts;
    for (const char* text : {"&#171;", "&#8249;", "%ld-%ld", " of %ld", "&#8250;", "&#187;",
                             "&nbsp;"}) {
      texts.Add(text);
    }
    WriteBatchNav(0, 20, 45, true, &texts, out);
    return true;
  }

  bool HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) override {
    const char* act = ctx.request->GetQueryVar(3, "act", true);
    if (act == nullptr || strcmp(act, "img") != 0) return false;
    response.Append("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nimage");
    return true;
  }

  std::string payload = "x";
  std::string lastAct;  // act and prm of the last post that targeted this component
  std::string lastPrm;
  bool failRender = false;
  int renders = 0;
  int actions = 0;
  int value = 0;
};

class CComponentPageArea : public CTemplatePageArea {
 public:
  using CTemplatePageArea::CTemplatePageArea;

  CWebComponent* CreateComponent(CWebSession*, const char* name) override {
    const bool cache = cached.count(name) > 0;
    if (!cache && uncached.count(name) == 0) return nullptr;
    ++created;
    auto* component = new CCountingComponent(name, cache);
    component->payload = payload;
    return component;
  }

  std::set<std::string> cached;
  std::set<std::string> uncached;
  std::string payload = "x";
  int created = 0;
};

#endif  // SHARED_WEB_INTERFACE_TESTING_COMPONENT_PAGE_AREA_H
