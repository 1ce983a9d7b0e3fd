// CHTTPInterface: the HTTP server that carries a web user interface ("HTTPInterface"):
// requests are dispatched down a tree of web areas (web_area.h) by their URL path; the
// server keeps the template cache of its pages and the list of selectable styles.
//
// Interface:
//   construction          () or (connection count, port), as CHTTPServer;
//   HandleRequest         stays pure: the concrete server builds the request context
//                         (the session the HTTP server found, the request, no user) and
//                         calls HandleWebRequest;
//   HandleWebRequest(ctx, response, challenge) -> HTTP status: 501 without a root area;
//                         takes the front-end prefix from "wuiprf", offers the path to
//                         the root's OnRequestPath, splits it at "/" and "\" (empty parts
//                         dropped) and lets the root dispatch it; never asks for a
//                         Digest challenge;
//   SetRootArea (owned; replacing a tree ends every session first, because the sessions'
//                         components point at the areas that go), GetRootArea;
//   EndSessions()         stops listening, deletes the connections and ends every
//                         session: what a derived server's destructor calls before its
//                         own areas go (the base's destructor does the same first);
//   GetTemplate(fileName, log) -> the cached template of that exact file name, loaded
//                         and cached on first use; null for an empty name or a file
//                         that cannot be loaded; CreateUncachedTemplate() -> a new empty
//                         template the caller owns;
//   SetOverridesEnabled(flag)  "mywebui" overrides for every cached template (each is
//                         read again when the flag changes);
//   ListStyles(folder, overridesEnabled)  the style list: "Default", then every
//                         "<folder>/css/*.css" but default.css, by name with its first
//                         letter upper-cased; GetStyles;
//   GetFrontEndPrefix     the prefix of the request being handled;
//   DrawVerifyImage(code, codeLength, width, height, out) -> 1 with out := the code drawn
//                         as a PNG (the drawer is made on first use), 0 when it cannot
//                         be drawn;
//   defaultStyleAlias     set by the archive index service: static requests for
//                         "default1.2.css" get default.css;
//   debugPages            the pages of the areas log their template and drawing time;
//   the web UI URL, administrator e-mail and administrator name texts that pages show;
//   session hooks         OnSessionAdded / OnSessionDeleted go to the root area;
//   GetLoginGuard         the failed logins per peer of the areas' login forms (the
//                         admin endpoint's guard: 10 in 10 minutes block for 10).
//
// Security: the front-end prefix ("wuiprf", from the query string) is put in front of
// every link and form action, so it is kept only when it is a plain local path
// (IsSafeFrontEndPrefix): one or more parts, each "/" and a name of letters, digits,
// "_", "." and "-" that is not "." or "..", and perhaps a "/" at its end; anything else
// ("/" alone, which would make "//area/" a link to the host "area", "//", another host,
// a scheme, quotes) leaves it empty.
//
// Ownership: the server owns its root area (and through it the tree) and its templates,
// which live until the server goes; areas hold plain pointers to cached templates, and the
// components of the sessions plain pointers to their areas. The sessions end before the
// tree is torn down, and the tree before the templates.
#ifndef SHARED_WEB_INTERFACE_HTTP_INTERFACE_H
#define SHARED_WEB_INTERFACE_HTTP_INTERFACE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/web/admin/admin_login_guard.h"
#include "shared/web/http/http_server.h"
#include "shared/web/interface/web_request_context.h"
#include "shared/web/templates/server_template.h"

class CLogFile;
class CSendBuffer;
class CVerifyImageDrawer;
class CWebArea;

// Whether a "wuiprf" value may serve as the front-end prefix.
bool IsSafeFrontEndPrefix(const char* value);

class CHTTPInterface : public CHTTPServer {
 public:
  static constexpr const char* kServerName = "HTTPInterface";

  CHTTPInterface();
  CHTTPInterface(int32_t connections, int32_t port);
  ~CHTTPInterface() override;

  void OnSessionAdded(CWebSession* session) override;
  void OnSessionDeleted(CWebSession* session) override;
  virtual int32_t HandleWebRequest(CWebRequestContext& ctx, CSendBuffer& response,
                                   int32_t& challenge);

  void SetRootArea(std::unique_ptr<CWebArea> area);
  CWebArea* GetRootArea() const { return rootArea.get(); }
  // Hands the root (and its tree) back to the caller; no root is left.
  // Out of line, as every operation that can destroy a tree: this header does not need
  // the complete area type.
  std::unique_ptr<CWebArea> ReleaseRootArea();
  void EndSessions();

  // --- Templates -----------------------------------------------------------------------
  CServerTemplate* GetTemplate(const char* fileName, CLogFile* log);
  std::unique_ptr<CServerTemplate> CreateUncachedTemplate();
  // Deletes the cached template; every pointer to it must be gone.
  void DropTemplate(CServerTemplate* cached);
  int32_t GetTemplateCount() const { return static_cast<int32_t>(templates.size()); }
  void SetOverridesEnabled(int32_t flag);
  int32_t GetOverridesEnabled() const { return overridesEnabled; }

  // --- Styles --------------------------------------------------------------------------
  void ListStyles(const char* folder, int32_t overridesEnabled);
  const CSZList& GetStyles() const { return styles; }

  // --- Texts of the request and of the web UI ----------------------------------------
  const CStr& GetFrontEndPrefix() const { return frontEndPrefix; }
  CStr webUIURL;
  CStr adminEmail;
  CStr adminName;

  // --- Static files and the verification image ----------------------------------------
  int32_t defaultStyleAlias = 0;
  // Pages log which template they were drawn from and how long that took ("webui:debug").
  int32_t debugPages = 0;
  int32_t DrawVerifyImage(const char* code, int32_t codeLength, int32_t width, int32_t height,
                          CStr& out);

  CAdminLoginGuard& GetLoginGuard() { return loginGuard; }

 private:
  void TakeFrontEndPrefix(CHTTPRequest& request);

  int32_t overridesEnabled = 0;
  // Declared before the root area: the tree, which points into the cache, goes first.
  std::vector<std::unique_ptr<CServerTemplate>> templates;
  std::unique_ptr<CWebArea> rootArea;
  CSZList styles;
  CStr frontEndPrefix;
  std::unique_ptr<CVerifyImageDrawer> verifyImageDrawer;
  CAdminLoginGuard loginGuard;
};

#endif  // SHARED_WEB_INTERFACE_HTTP_INTERFACE_H
