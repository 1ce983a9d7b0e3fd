// CWebComponent: one box of a web page that belongs to a session: it renders its share
// of the page, reacts to the actions posted from its own links and buttons, can be shown
// minimized, medium or maximized, and keeps its rendering between requests until
// something marks it dirty. Concrete components (mail lists, folders, calendars,
// quarantine) supply HandleAction and RenderBody; the area that owns them creates them
// on demand (CWebArea::CreateComponent) and the session owns them.
//
// Interface:
//   CWebComponent(name, cacheRendering)   size maximized, not dirty, no template, no area;
//   virtual operations, in order: the destructor, GetKey (the name), HandleDirectRequest
//     (a "type=direct" request for this component; default handled, nothing written),
//     OnHook (one argument; nothing), HandleAction (pure: the posted action; true when it
//     changed what the component shows), RenderBody (pure: the inner HTML; false on
//     failure);
//   SetTemplate / ReloadTemplate: the template (the server's cache's) and its size
//     sections, marked by the tokens QZV_COMP_SIZE_MINSTART, _MEDSTART, _MAXSTART,
//     _MINEND, _MEDEND, _MAXEND (each section is the whole template without them);
//     GetSectionStart / GetSectionEnd(size);
//   IsTarget(request): the POSTed "acomp" names this component (ignoring case);
//   ApplyPostedState(ctx) -> dirty: a non-empty "dirty" marks it; "act=SZE" with "prm"
//     min, med or max sets the size of the target; then HandleAction;
//   Render(ctx, out): the frame (WriteStart), the body (cached or fresh), "</div>";
//   writers: WriteStart, WriteSizeBar(buttons: 1 min, 2 med, 4 max, 8 close),
//     (for an area without inline scripts: the frame "data-component" and no script, the
//     links' actions as data-comp, data-act and data-prm, UsesInlineScripts),
//     WriteImageButton, WriteActionLink, WriteTargetLink, BuildDirectURL,
//     WriteDirectImage;
//   ResolveButtonTag (QZV_BUTTON[image,title,act,prm,size condition]),
//     ResolveRequestTags (the owning area's), WriteBatchNav (paging links),
//     GetCharsetName (the owning area's).
//
// Security: the posted state counts only in a POST whose "secureid" is the session's
// own (CWebArea::IsSessionPost), so a page of another site cannot act on a component
// through the browser's cookie; without it HandleAction does not run either. Actions and
// parameters written into onclick handlers are script string literals
// (AppendScriptValue: nothing in them can end the string, the attribute or a script
// block); texts, titles, images, ids and classes are HTML-escaped (texts keep entities
// they already hold, so "&#171;" still shows); values in URLs are URL-encoded. The
// paging formats are the template's, filled with numbers only (FormatBatchRange), never
// handed to printf.
//
// Ownership: the template and the area are borrowed; both live as long as the server,
// which outlives its sessions and so every component.
#ifndef SHARED_WEB_INTERFACE_WEB_COMPONENT_H
#define SHARED_WEB_INTERFACE_WEB_COMPONENT_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/web/auth/web_session_component.h"

class CHTTPRequest;
class CSendBuffer;
class CSZList;
class CTemplate;
class CWebArea;
class CWebRequestContext;

inline constexpr int32_t kComponentSizeMin = 0;
inline constexpr int32_t kComponentSizeMed = 1;
inline constexpr int32_t kComponentSizeMax = 2;

// The buttons of WriteSizeBar.
inline constexpr int32_t kSizeButtonMin = 1;
inline constexpr int32_t kSizeButtonMed = 2;
inline constexpr int32_t kSizeButtonMax = 4;
inline constexpr int32_t kSizeButtonClose = 8;

// The texts of WriteBatchNav, in this order.
enum BatchNavText : int32_t {
  kBatchStartText = 0,
  kBatchPrevText,
  kBatchRangeFormat,
  kBatchTotalFormat,
  kBatchNextText,
  kBatchEndText,
  kBatchFiller,
};

// format with its "%d"-like conversions ("%d", "%i", "%u", "%ld", "%lu", "%lld") replaced by
// the numbers in turn ("%%" is "%"); any other "%" stays as it is.
void FormatBatchRange(const char* format, const int64_t* numbers, int32_t count, CStr& out);

class CWebComponent : public CWebSessionComponent {
 public:
  CWebComponent(const char* name, bool cacheRendering);
  ~CWebComponent() override;

  // --- Virtual operations ------------------------------------------------------------
  virtual const char* GetKey() const { return key != nullptr ? key : ""; }
  // Answers a "type=direct" request for this component; false declines it (404).
  virtual bool HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response);
  virtual void OnHook(void* argument);
  // Applies the posted action; true when what the component shows changed.
  virtual bool HandleAction(CWebRequestContext& ctx) = 0;
  // Writes the component's inner HTML; false when it could not.
  virtual bool RenderBody(CWebRequestContext& ctx, CStr& out) = 0;

  // --- State ---------------------------------------------------------------------------
  void SetTemplate(CTemplate* newTemplate);
  CTemplate* GetTemplate() const { return componentTemplate; }
  void ReloadTemplate();
  // The token indices of the section shown at that size.
  int32_t GetSectionStart(int32_t size) const;
  int32_t GetSectionEnd(int32_t size) const;
  void SetArea(CWebArea* owner) { area = owner; }
  CWebArea* GetArea() const { return area; }
  int32_t GetSizeState() const { return sizeState; }
  void SetSizeState(int32_t size) { sizeState = size; }
  bool IsDirty() const { return dirty != 0; }
  void SetDirty() { dirty = 1; }
  bool IsCaching() const { return cacheRendering != 0; }

  // --- Posted state and rendering --------------------------------------------------------
  bool IsTarget(CHTTPRequest* request) const;
  bool ApplyPostedState(CWebRequestContext& ctx);
  bool Render(CWebRequestContext& ctx, CStr& out);

  // --- Writers ---------------------------------------------------------------------------
  // Whether the owning area's pages may hold inline scripts (CWebArea::inlineScripts); a
  // component without an area writes them.
  bool UsesInlineScripts() const;
  void WriteStart(CWebRequestContext& ctx, CStr& out) const;
  void WriteSizeBar(CStr& out, int32_t buttons) const;
  void WriteImageButton(const char* image, const char* title, const char* act, const char* prm,
                        CStr& out, long tabIndex) const;
  void WriteActionLink(const char* text, const char* act, const char* prm, CStr& out,
                       const char* title, const char* cssClass, bool spacesAsNbsp) const;
  void WriteTargetLink(CWebRequestContext& ctx, const char* text, const char* title,
                       const char* act, const char* prm, CStr& out, const char* target) const;
  // The URL of a direct request to this component, at its area's own path (never the
  // request's); with escapedAmpersands ready for an HTML attribute.
  void BuildDirectURL(CWebRequestContext& ctx, const char* act, const char* prm, CStr& out,
                      bool escapedAmpersands) const;
  void WriteDirectImage(CWebRequestContext& ctx, const char* title, const char* act,
                        const char* id, const char* prm, CStr& out, bool maxSize,
                        bool withLink) const;

  // --- Tags --------------------------------------------------------------------------------
  // QZV_BUTTON[image,title,act,prm(,min|med)]: true when a button was written.
  bool ResolveButtonTag(int32_t tokenIndex, CTemplate* page, CStr& out) const;
  int32_t ResolveRequestTags(CWebRequestContext& ctx, const char* token, CTemplate* page,
                             int32_t* tokenIndex, CStr& out) const;
  // texts: see BatchNavText; a missing text is written as nothing.
  void WriteBatchNav(int64_t offset, int64_t count, int64_t total, bool hasMore,
                     const CSZList* texts, CStr& out) const;
  const char* GetCharsetName() const;

 private:
  void ParseSizeMarkers();
  int32_t CharsetId() const;

  // Invariant: a non-empty cache is the body last rendered, and it is current while the
  // component is not dirty.
  int32_t dirty = 0;
  int32_t cacheRendering;
  CStr cache;
  int32_t sizeState = kComponentSizeMax;
  // Start of min, med, max, then end of min, med, max.
  int32_t sizeMarkers[6] = {0, 0, 0, 0, 0, 0};
  CTemplate* componentTemplate = nullptr;  // the server's cache's
  CWebArea* area = nullptr;                // not owned
};

#endif  // SHARED_WEB_INTERFACE_WEB_COMPONENT_H
