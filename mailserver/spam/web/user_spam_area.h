// CUserSpamArea: the logged-in user's quarantine in the web user interface: the web UI
// area "spam" lists the e-mails of the spam filter's spam store that were addressed to the
// user, shows one, sends chosen ones on (optionally allowing their senders from then on),
// deletes them or empties the whole quarantine; its child "previewemail" answers the body
// of one quarantined e-mail as a document of its own, which the e-mail view frames.
//
// Interface:
//   RegisterUserSpamAreas(server, blocker)  registers "spam" with "previewemail" below it
//                            (both behind the web UI's login; the blocker outlives them);
//   HandleRequest            the quarantine page: 501 without a list template or a logged-
//                            in user; 404 while the user pages are off; 200 otherwise
//                            (empty without a spam store);
//   ParseActions(ctx, actions)  what the request asks for (the action codes below);
//   RenderList(ctx, page, store, filter, count, ageSeconds, addresses, charset, out) -> rows
//                            listed, written in charset (the page's, or the alert
//                            e-mail's): every header text is read through the one
//                            header decoder and what the charset lacks becomes character
//                            references; the filter is UTF-8, as the rows' text;
//   RenderEmail(ctx, page, uid, email, recipient, out): the e-mail view's tags;
//   WritePreview(ctx, addresses, headers, body) -> 200: the framed body of one of the
//                            user's e-mails (query "uid"), or the not-found text;
//   CollectAddresses(user, out): spam aliases, aliases and the primary address;
//   UseForAlertDigests, RenderAlertDigest(user, store, count, ageSeconds, out): the
//                            user alert e-mail's list ("userspamareanotifyemail.tmpl");
//   ResolvePassEmailTag(ctx, page, index, out): "QZV_PASSEMAIL[a,b]".
// Templates (webui/): the list "userspamareastore.tmpl" (or "userspamareastorenoscript.tmpl"
// for a login without scripts), the view "userspamareaemail.tmpl".
//
// Security: a user sees and changes only rows whose recipients are among the user's own
// addresses (a user without any address sees nothing). Sending, deleting and emptying
// need a POST that carries the session's form token (CWebArea::IsSessionPost): a link, a
// GET or another site's form changes nothing and gets the plain list. Every field of a
// row or an e-mail (subject, sender, recipient, reason, match, filter) is HTML-escaped.
// The HTML of a spam never enters the user's page: it goes through the mail HTML filter
// (html_safe.h) into a separate document, framed with the sandbox attribute (no scripts,
// no forms, an origin of its own) and served with a Content-Security-Policy that loads
// nothing (only data: images) and sandboxes the document even when opened on its own.
#ifndef MAILSERVER_SPAM_WEB_USER_SPAM_AREA_H
#define MAILSERVER_SPAM_WEB_USER_SPAM_AREA_H

#include <cstdint>
#include <mutex>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str.h"
#include "shared/web/webui/web_ui_area.h"

class CEmail;
class CEmailStoreIndexResult;
class CLogFile;
class CEmailStore;
class CSpamBlocker;
class CTemplate;
class CUser;
class CWebUIServer;

inline constexpr char kUserSpamAreaName[] = "spam";
inline constexpr char kUserSpamPreviewAreaName[] = "previewemail";
inline constexpr char kUserSpamListTemplate[] = "webui/userspamareastore.tmpl";
inline constexpr char kUserSpamListNoScriptTemplate[] = "webui/userspamareastorenoscript.tmpl";
inline constexpr char kUserSpamEmailTemplate[] = "webui/userspamareaemail.tmpl";
inline constexpr char kUserSpamAlertTemplate[] = "webui/userspamareanotifyemail.tmpl";
// The text fields a quarantine filter is matched against: recipients, sender, subject,
// client IP and country.
inline constexpr int32_t kUserSpamFilterFields = 403;
inline constexpr int32_t kUserSpamListMaxRows = 2000;

// What a request asks for.
enum : int32_t {
  kQuarantineList = 0,
  kQuarantineSend = 1,
  kQuarantineDelete = 2,
  kQuarantineDeleteAll = 3,
  kQuarantineShow = 4,
  kQuarantineRefresh = 5,
};

struct CUserSpamActions {
  int32_t action = kQuarantineList;
  CXSZList selection;        // index uids as the page posted them
  int64_t dateLimit = -1;    // only rows stored before this time (seconds), -1 none
  bool allowSenders = false;
  bool ajax = false;
  bool refused = false;      // a change asked for without the session's POST
};

void RegisterUserSpamAreas(CWebUIServer& server, CSpamBlocker& blocker);

class CUserSpamArea : public CWebUIArea {
 public:
  // preview: the "previewemail" area, which answers framed e-mail bodies only.
  CUserSpamArea(CHTTPInterface* server, const char* name, CSpamBlocker& blocker, bool preview);
  ~CUserSpamArea() override;

  // Makes this area render the blocker's alert e-mails (until the area is destroyed).
  void UseForAlertDigests();
  // The alert e-mail's HTML list of the user's quarantine; the rows listed, or -1 when
  // the alert template cannot be loaded.
  int32_t RenderAlertDigest(CUser& user, CEmailStore* store, int32_t count, int64_t ageSeconds, CStr& out);

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;

  static void ParseActions(CWebRequestContext& ctx, CUserSpamActions& actions);
  int32_t RenderList(CWebRequestContext& ctx, CTemplate& page, CEmailStore& store, const char* filter,
                     int32_t count, int64_t ageSeconds, const CXSZList& addresses, const char* charset, CStr& out);
  void RenderEmail(CWebRequestContext& ctx, CTemplate& page, const char* uid, CEmail& email,
                   const char* recipient, CStr& out);
  int32_t WritePreview(CWebRequestContext& ctx, const CXSZList& addresses, CStr& headers, CStr& body);
  static void CollectAddresses(CUser& user, CXSZList& out);
  static bool ResolvePassEmailTag(CWebRequestContext& ctx, CTemplate& page, int32_t index, CStr& out);
  // The display format of the request: "radFormat" (query, else POST; kept in the
  // session), else the session's, else the configured one.
  const char* DisplayFormat(CWebRequestContext& ctx);

 private:
  CTemplate* FindTemplate(const char* fileName);
  // The spam filter's log while spamblocker:webuilog is on, else null.
  CLogFile* PageLog() const;
  void ApplyActions(CUser& user, CUserSpamActions& actions, const CXSZList& addresses,
                    const CStr& filter, CEmailStore& store, CStr& body);
  void AllowSenders(CUser& user, CEmailStore& store, const CXSZList& ids);
  void LogUserAction(CUser& user, const char* verb, CXSZList& ids);
  void WriteRowPart(const char* part, CEmailStoreIndexResult& row, const CXSZList& addresses,
                    bool& shaded, CStr& out);

  CSpamBlocker& blocker;  // outlives the web UI's areas
  bool preview;
  bool rendersAlerts = false;
  // Alerts are rendered on the spam filter's thread while pages are served on the web
  // UI's: the template list grows under this lock.
  std::mutex templateLock;
};

#endif  // MAILSERVER_SPAM_WEB_USER_SPAM_AREA_H
