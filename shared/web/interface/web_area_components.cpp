// CWebArea and the session's components: finding or creating one, the posted state of
// every request and the direct requests that a component answers (see web_area.h and
// web_component.h).
#include <memory>

#include "shared/base/strings/str_edit.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/interface/web_component.h"

CWebComponent* CWebArea::FindComponent(CWebRequestContext& ctx, const char* name) {
  CWebSession* session = ctx.session;
  if (session == nullptr || name == nullptr) return nullptr;
  if (CWebSessionComponent* found = session->FindComponent(name)) {
    return dynamic_cast<CWebComponent*>(found);
  }
  // A name the session would refuse never reaches the area's factory.
  if (!IsValidComponentName(name)) return nullptr;
  // The session keeps names in lower case; the area is asked by that name too.
  CStr lowerName(name);
  if (lowerName.GetData() != nullptr) StrToLower(lowerName.GetData());
  std::unique_ptr<CWebComponent> created(CreateComponent(session, lowerName.GetTextOrEmpty()));
  if (created == nullptr) return nullptr;
  CWebComponent* component = created.get();
  component->SetArea(this);
  if (!session->AddComponent(name, std::move(created))) return nullptr;
  component->ApplyPostedState(ctx);
  return component;
}

void CWebArea::ApplyComponentStates(CWebRequestContext& ctx) {
  if (ctx.session == nullptr) return;
  CLogFile* log = traceComponents != 0 ? GetServerLog() : nullptr;
  for (CWebSessionComponent* item = ctx.session->FirstComponent(); item != nullptr;
       item = item->NextInSession()) {
    auto* component = dynamic_cast<CWebComponent*>(item);
    if (component == nullptr) continue;
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Component %s processing", component->GetKey());
    }
    component->ApplyPostedState(ctx);
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Component %s complete", component->GetKey());
    }
  }
}

bool CWebArea::ServeComponentRequest(CWebRequestContext& ctx, CSendBuffer& response,
                                     int32_t& status) {
  const char* name = ctx.request->GetQueryVar(5, "acomp", true);
  if (name == nullptr) return false;
  CWebComponent* component = FindComponent(ctx, name);
  if (component != nullptr && component->HandleDirectRequest(ctx, response)) {
    status = kHTTPStatusOK;
  } else {
    status = WriteErrorPage(response, ctx.request, kHTTPStatusNotFound);
  }
  return true;
}
