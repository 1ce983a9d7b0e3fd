// CWebComponent: state, size sections, posted state, rendering and its tags (see
// web_component.h; the writers are in web_component_writers.cpp).
#include "shared/web/interface/web_component.h"

#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/web_area.h"
#include "shared/web/templates/template.h"

namespace {

// Keeps the state of a page component and writes its frame and body. Posted requests change the
// size and set dirty; Render writes the body through RenderBody, can reuse a cached copy while
// dirty is 0, and clears dirty only after a body succeeded. A posted change therefore has to be
// applied before Render to show in the same page. Setting or reloading the template scans it again
// for the markers that bound each size's section. Tags other than buttons, and the charset, are
// left to the area the component belongs to.
constexpr char kSizeMarkerPrefix[] = "QZV_COMP_SIZE_";
// In the order of sizeMarkers.
constexpr const char* kSizeMarkers[6] = {"MINSTART", "MEDSTART", "MAXSTART",
                                         "MINEND",   "MEDEND",   "MAXEND"};
// Compared as a prefix and without regard to case, so a longer tag name that starts like this
// counts as a button too.
constexpr char kButtonTag[] = "QZV_BUTTON";

// A null value equals nothing; wanted must not be null.
bool EqualsNoCase(const char* value, const char* wanted) {
  return value != nullptr && CompareTextNoCase(value, wanted) == 0;
}

bool IsNonEmpty(const char* value) { return value != nullptr && *value != 0; }

}  // namespace

CWebComponent::CWebComponent(const char* name, bool cacheRendering)
    : cacheRendering(cacheRendering ? 1 : 0) {
  // The name is copied, so the caller's buffer may go away; null becomes an empty key.
  key = strdup(name != nullptr ? name : "");
}

CWebComponent::~CWebComponent() = default;

bool CWebComponent::HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) {
  (void)ctx;
  (void)response;
  return true;
}

void CWebComponent::OnHook(void* argument) { (void)argument; }

// --- Template and size sections ------------------------------------------------------------

void CWebComponent::SetTemplate(CTemplate* newTemplate) {
  // Only the pointer is kept, so the template has to live as long as it is used here. The markers
  // are token indexes into it and mean nothing for another template.
  componentTemplate = newTemplate;
  ParseSizeMarkers();
}

void CWebComponent::ReloadTemplate() {
  if (componentTemplate == nullptr || componentTemplate->NeedsReload() == 0) return;
  componentTemplate->ReloadIfChanged();
  // A changed file can have its tokens at other positions, so the old indexes cannot be kept.
  ParseSizeMarkers();
}

void CWebComponent::ParseSizeMarkers() {
  const int32_t last =
      componentTemplate != nullptr ? std::max(componentTemplate->GetTokenCount() - 1, 0) : 0;
  // Without markers each size covers the whole template: with 20 tokens the starts are 0 and the
  // ends 19. An empty or missing template gives 0 throughout.
  for (int32_t i = 0; i < 6; ++i) sizeMarkers[i] = i < 3 ? 0 : last;
  if (componentTemplate == nullptr) return;
  const size_t prefixLength = strlen(kSizeMarkerPrefix);
  for (int32_t index = 0; index < componentTemplate->GetTokenCount(); ++index) {
    const char* token = componentTemplate->GetTagName(index);
    if (strncmp(token, kSizeMarkerPrefix, prefixLength) != 0) continue;
    for (int32_t i = 0; i < 6; ++i) {
      // Only the beginning of the rest is compared, so text after the marker name is ignored. If a
      // marker occurs twice, the later one counts.
      if (strncmp(token + prefixLength, kSizeMarkers[i], strlen(kSizeMarkers[i])) == 0) {
        sizeMarkers[i] = index;
        break;
      }
    }
  }
}

int32_t CWebComponent::GetSectionStart(int32_t size) const {
  // The size is itself the index of its start marker, and its end marker lies three further on:
  // size 1 uses entries 1 and 4. The order of kSizeMarkers depends on this.
  return size >= kComponentSizeMin && size <= kComponentSizeMax ? sizeMarkers[size] : 0;
}

int32_t CWebComponent::GetSectionEnd(int32_t size) const {
  // An unknown size ends where the largest one ends, and starts at token 0.
  return size >= kComponentSizeMin && size <= kComponentSizeMax ? sizeMarkers[size + 3]
                                                                 : sizeMarkers[5];
}

// --- Posted state and rendering ----------------------------------------------------------

bool CWebComponent::IsTarget(CHTTPRequest* request) const {
  if (request == nullptr) return false;
  const char* target = request->GetPostVar(5, "acomp", true);
  // An empty name in the post matches no component, not even one whose key is empty.
  return IsNonEmpty(target) && CompareTextNoCase(target, GetKey()) == 0;
}

bool CWebComponent::ApplyPostedState(CWebRequestContext& ctx) {
  CHTTPRequest* request = ctx.request;
  // Only the session's own page may act on its components.
  if (request == nullptr || !CWebArea::IsSessionPost(ctx)) return dirty != 0;
  // This flag is not tied to one component: it marks each one that is given the request, target or
  // not.
  if (IsNonEmpty(request->GetPostVar(5, "dirty", true))) dirty = 1;
  if (IsTarget(request) && EqualsNoCase(request->GetPostVar(3, "act", true), "SZE")) {
    const char* prm = request->GetPostVar(3, "prm", true);
    // Starts from the current size, so an unknown prm changes nothing and does not throw the
    // cached body away.
    int32_t size = sizeState;
    if (EqualsNoCase(prm, "max")) size = kComponentSizeMax;
    if (EqualsNoCase(prm, "min")) size = kComponentSizeMin;
    if (EqualsNoCase(prm, "med")) size = kComponentSizeMed;
    if (size != sizeState) {
      sizeState = size;
      dirty = 1;
    }
  }
  // Called for each accepted post, whether or not it names this component.
  if (HandleAction(ctx)) dirty = 1;
  return dirty != 0;
}

bool CWebComponent::Render(CWebRequestContext& ctx, CStr& out) {
  WriteStart(ctx, out);
  bool rendered = true;
  if (cacheRendering == 0) {
    // Remembers where the frame's opening ends, so that a failed body can be cut off again without
    // losing it.
    const int32_t frameLength = out.GetLength();
    rendered = RenderBody(ctx, out);
    if (rendered) {
      dirty = 0;
    } else {
      // A failed body shows nothing, as a failed cached one does.
      out.KeepMid(0, frameLength);
    }
  } else if (dirty == 0 && cache.IsNotEmpty()) {
    // Only the body is cached; the frame around it is written anew each time. A body that came out
    // empty is not reused but rendered again.
    out.AppendCStr(cache);
  } else {
    cache.Empty();
    rendered = RenderBody(ctx, cache);
    if (rendered) {
      dirty = 0;
      out.AppendCStr(cache);
    } else {
      // A half-written body is no cache: the next rendering starts again.
      cache.Empty();
    }
  }
  // Closes the frame after a failed body too, so that the rest of the page keeps its structure.
  out.Append("</div>");
  return rendered;
}

// --- Tags --------------------------------------------------------------------------------

bool CWebComponent::ResolveButtonTag(int32_t tokenIndex, CTemplate* page, CStr& out) const {
  if (page == nullptr) return false;
  const char* token = page->GetTagName(tokenIndex);
  if (!AsciiStrEqualNoCaseN(token, kButtonTag, static_cast<int32_t>(strlen(kButtonTag)))) {
    return false;
  }
  std::unique_ptr<CSZList> options = page->GetTokenOptions(tokenIndex, -1, nullptr);
  // Four options are required and a fifth may name a condition.
  if (options == nullptr || options->GetCount() < 4) return false;
  const char* condition = options->GetCount() > 4 ? options->GetAt(4) : nullptr;
  // The condition names the size in which the button is left out: with "min" it is missing while
  // the component is minimised. No such check exists for the largest size.
  if (sizeState == kComponentSizeMin && EqualsNoCase(condition, "min")) return false;
  if (sizeState == kComponentSizeMed && EqualsNoCase(condition, "med")) return false;
  for (int32_t i = 0; i < 4; ++i) {
    // One empty option among the first four is enough to write no button at all.
    if (!IsNonEmpty(options->GetAt(i))) return false;
  }
  WriteImageButton(options->GetAt(0), options->GetAt(1), options->GetAt(2), options->GetAt(3),
                   out, 0);
  return true;
}

int32_t CWebComponent::ResolveRequestTags(CWebRequestContext& ctx, const char* token,
                                          CTemplate* page, int32_t* tokenIndex,
                                          CStr& out) const {
  // A component that belongs to no area resolves nothing and leaves out as it was.
  return area != nullptr ? area->ResolveRequestTags(ctx, token, page, tokenIndex, out) : 0;
}

const char* CWebComponent::GetCharsetName() const {
  return area != nullptr ? area->GetCharsetName() : "";
}

int32_t CWebComponent::CharsetId() const { return area != nullptr ? area->GetCharsetId() : 0; }
