// CArchiveWebArea: the web UI area "archive", where a user with archive review rights
// searches the archive index service, pages and sorts the results, views, downloads,
// resends and forwards archived e-mails. Its page holds two session components: the
// query list (archive_email_list_component.h, key "WAEL") and the viewer
// (archive_email_view_component.h, key "WAEV").
//
// Interface:
//   CArchiveWebArea(server, name, tempFolder, log)  login needed, the page, list, viewer
//     and settings templates from the server's cache (the settings page's fields
//     "archiveviewlistcount", "archiveviewlinewidth" and "archiveviewhtml" editable), the
//     temp store "Temp" over tempFolder (fetched e-mails, cached per user and reference);
//   SetArchiver(archiver)  the owner (borrowed; it outlives the area's requests);
//   HandleRequest   404 for a path below the page (a browser's own "/favicon.ico"
//                   where the area is the web UI's root), which changes nothing of the
//                   session; 403 for a user without "archivereview"; a request that is
//                   no POST of the page's own form shows the list with the viewer closed;
//                   when the session's query list wants a search, the viewer an e-mail
//                   not yet cached, or the session still has fetches running (a resend
//                   or forward just asked for), these run on worker threads and the
//                   page waits for them (ctx.deferredPage, archive_page_wait.h); else
//                   RenderPage. A user whose pages already wait for SearchesPerUser()
//                   searches (the web UI's connections / kArchiveConnectionsPerUserSearch,
//                   at least kArchiveSearchesPerUserLeast) gets the page at once, with the
//                   search shown as failed for kArchiveTooManySearchesOfUser: a waiting
//                   page holds its browser's connection, and one user's many tabs never
//                   hold the connections other users and the login page need. The
//                   searches and fetches of all users reach the service through one gate
//                   (archive_search_gate.h): kArchiveSearchPlaces at once, the rest
//                   waiting their turn within the page's time (as many as the web UI has
//                   connections, at least kArchiveSearchesWaitingLeast);
//   RenderPage(ctx, body)  the page with the request's tags (the components through
//                   their QZV_COMP_ tags), 200;
//   AnswerPage(session, request, headers, conditions, searched, result, reply, out)  on
//                   the main loop once a page's work ended: the search's reply (when
//                   searched) to the session's list, or, for a search that got no reply
//                   (no connection, a connection the service closed, no answer in time,
//                   another status than 200, an empty body, no turn at the gate), why,
//                   which the list shows as a failed search; the page rendered into out (head
//                   and body; 403 when the session went);
//   AcceptsUser(user)  a user whose field "archivereview" is true;
//   CreateComponent(session, key)  "wael..." a list, "waev..." a viewer, else null (and
//                   null for a session without a user);
//   the archive, through the owner (virtual so that tests can stand in for kovra):
//     PrepareQuery (the search's URL, on the main loop), SearchWork (the search itself,
//     for a worker thread), FetchWork (the fetch of one e-mail, for a worker thread),
//     Resend (to the session user), Forward (to an address);
//   StartFetch(ctx, reference, cacheName) -> the session's fetch of the reference,
//     started on a worker unless one runs already (one per session and reference); null
//     when no thread could be made; SettleFetch(fetch) on the main loop once it ended:
//     the e-mail to the temp store (when kept) and to its resends and forwards, once,
//     and nothing for a session that went; SettleFinishedFetches() settles those whose
//     request went away before they ended;
//   FindCached(ctx, prefix, reference) -> the e-mail from the temp store, null when the
//     user may not reach the reference or it is not (yet) cached;
//   AnswerFromCache(ctx, prefix, reference, response, write) -> true when answered or
//     parked: write(email, head lines, out, body) answers from the cached e-mail, at
//     once or, when it must be fetched first, once the fetch ended (a 404 page when it
//     failed or write declined);
//   AllowReference / IsReferenceAllowed: the references the session's own queries
//     answered;
//   SendArchivedEmailDownload(ctx, prefix, reference, response) -> true when a download
//     was started or parked (message/rfc822, or a ZIP file with "fmt=zip...").
//
// Security: the page goes out under webmail's policy (kWebMailPagePolicy: scripts of the
// page's own files alone, no inline script or handler; the area writes none,
// CWebArea::inlineScripts). The user's restriction applies to searches only, and references are plain
// numbers, so a reference counts only when a query of the same session answered it:
// guessing numbers fetches, shows or forwards nothing. Forwards are logged. Download
// names lose every character that could break the header or name a path.
//
// Concurrency: requests run on the main loop; searches and fetches on worker threads
// that use only the values they were given and the search gate they share (the area may
// go while they run, and they may end after a stop: their wake holds the loop's wake-up,
// never the application), and their results are applied on the main loop. The temp store
// has its own lock.
#ifndef MAILSERVER_ARCHIVE_WEB_ARCHIVE_WEB_AREA_H
#define MAILSERVER_ARCHIVE_WEB_ARCHIVE_WEB_AREA_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/archive/web/archive_email_fetch.h"
#include "mailserver/archive/web/archive_search_gate.h"
#include "shared/web/admin/http_proxy_task.h"
#include "shared/web/webui/web_ui_area.h"

class CArchiveEmailListComponent;
class CArchiver;
class CEmail;
class CEmailStore;
class CLogFile;
class CSendBuffer;
class CTemplate;
class CUserAccount;
struct ArchiveQuery;
struct ArchivedEmail;
struct ArchivePendingPage;

inline constexpr char kArchiveWebAreaName[] = "archive";
inline constexpr char kArchiveWebTempStoreName[] = "Temp";
inline constexpr char kArchiveWebTempFolder[] = "./temp/webui/";
inline constexpr char kArchiveWebPageTemplate[] = "webui/webarchive.tmpl";
inline constexpr char kArchiveWebListTemplate[] = "webui/webarchivequerylist.tmpl";
inline constexpr char kArchiveWebViewerTemplate[] = "webui/webarchiveviewer.tmpl";
inline constexpr char kArchiveWebAttachTemplate[] = "webui/webarchiveemailattach.tmpl";
inline constexpr char kArchiveWebSettingsTemplate[] = "webui/webarchivesettings.tmpl";
inline constexpr char kArchiveListKey[] = "WAEL";
inline constexpr char kArchiveViewKey[] = "WAEV";
inline constexpr char kArchiveReviewField[] = "archivereview";
// A user's searches under way at once: a sixteenth of the web UI's connections, at least two.
inline constexpr int32_t kArchiveConnectionsPerUserSearch = 16;
inline constexpr int32_t kArchiveSearchesPerUserLeast = 2;
inline constexpr char kArchiveTooManySearchesOfUser[] =
    "Too many of your archive searches are under way at once; search again once they have ended";

class CArchiveWebArea : public CWebUIArea {
 public:
  CArchiveWebArea(CHTTPInterface* server, const char* name, const char* tempFolder, CLogFile* log);
  ~CArchiveWebArea() override;
  CArchiveWebArea(const CArchiveWebArea&) = delete;
  CArchiveWebArea& operator=(const CArchiveWebArea&) = delete;

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;
  int32_t RenderPage(CWebRequestContext& ctx, CStr& body);
  void AnswerPage(CWebSession* session, CHTTPRequest& request, const CStr& headers, const CStr& conditions,
                  bool searched, int32_t result, CStr& reply, CSendBuffer& out);
  void OnSessionDeleted(CWebSession* session) override;
  CWebComponent* CreateComponent(CWebSession* session, const char* key) override;
  bool AcceptsUser(CUserAccount* user) override;

  void SetArchiver(CArchiver* owner) { archiver = owner; }
  CArchiver* GetArchiver() const { return archiver; }
  CEmailStore* GetTempStore() const { return tempStore.get(); }
  CLogFile* GetAreaLog() const { return log; }
  const char* GetTempFolder() const { return tempFolder.GetTextOrEmpty(); }

  // --- The archive ---------------------------------------------------------------------
  virtual bool PrepareQuery(const ArchiveQuery& query, CUserAccount* user, CStr& url, CStr& conditions);
  // Runs on a worker thread with nothing but what it captured: the reply into its text,
  // 0 when the service answered, else the HTTP status (or -1).
  virtual CHTTPProxyTask::Work SearchWork(const CStr& url);
  // Runs on a worker thread with nothing but what it captured: 1 when it filled email.
  virtual CArchiveEmailFetch::Work FetchWork(const char* reference);
  virtual int32_t Resend(const char* reference, const ArchivedEmail& email, const char* userName);
  virtual int32_t Forward(const char* reference, const ArchivedEmail& email, const char* address);

  // --- References the session may reach ----------------------------------------------------
  static void AllowReference(CWebRequestContext& ctx, const char* reference);
  static bool IsReferenceAllowed(CWebRequestContext& ctx, const char* reference);
  // Fetches each allowed reference (on a worker) and, once it came, resends it to the
  // session user, or forwards it to address when one is given.
  void ResendOrForward(CWebRequestContext& ctx, const CSZList& references, const char* address);

  // --- Fetches ----------------------------------------------------------------------------
  std::shared_ptr<CArchiveEmailFetch> StartFetch(CWebRequestContext& ctx, const char* reference,
                                                 const char* cacheName);
  void SettleFetch(CArchiveEmailFetch& fetch);
  void SettleFinishedFetches();

  // --- Cached e-mails ------------------------------------------------------------------------
  // "<base64 of user + "ARCHIVE">." made safe as a file name; empty without a user.
  static void MakeDownloadPrefix(CWebRequestContext& ctx, CStr& prefix);
  std::unique_ptr<CEmail> FindCached(CWebRequestContext& ctx, CStr& prefix, const char* reference);
  // Writes the head (with the extra head lines) and the body, or hands a source of the
  // body; false when it cannot answer from this e-mail.
  using CachedAnswer =
      std::function<bool(CEmail& email, const char* extraHead, CSendBuffer& out, std::unique_ptr<CSendSource>& body)>;
  bool AnswerFromCache(CWebRequestContext& ctx, CStr& prefix, const char* reference, CSendBuffer& response,
                       CachedAnswer write);
  bool SendArchivedEmailDownload(CWebRequestContext& ctx, CStr& prefix, const char* reference,
                                 CSendBuffer& response);

  // archiver:webuienable; a switched-off area accepts nobody.
  int32_t enabled = 1;
  CTemplate* pageTemplate = nullptr;    // the server's cache's
  CTemplate* listTemplate = nullptr;
  CTemplate* viewerTemplate = nullptr;
  CTemplate* attachTemplate = nullptr;

 private:
  // The item name of the reference in the temp store; false when the session may not
  // reach it.
  bool CacheName(CWebRequestContext& ctx, CStr& prefix, const char* reference, CStr& name);
  bool IsCached(const char* name);
  // The session's list maximised and its viewer minimised.
  static void ShowListOnly(CWebRequestContext& ctx);
  // Starts the search the session's list wants: the running search (null when none, or
  // when the user has SearchesPerUser() under way: the list then shows why); held counts
  // the search among its user's until it is let go.
  std::unique_ptr<CHTTPProxyTask> StartSearch(CWebRequestContext& ctx, CStr& conditions, std::shared_ptr<void>& held);
  int32_t SearchesPerUser() const;
  int32_t WebUIConnections() const;
  // Starts the fetch of the e-mail the session's viewer shows, when it is not cached.
  void StartViewerFetch(CWebRequestContext& ctx);
  // The fetches of the session not yet settled.
  std::vector<std::shared_ptr<CArchiveEmailFetch>> SessionFetches(CWebSession* session) const;
  std::shared_ptr<ArchivePendingPage> AddPendingPage(CWebSession* session);
  CHTTPProxyTask::Wake MakeWake() const;
  bool WriteDownload(CHTTPRequest* request, CEmail& email, const std::string& fallback, const std::string& format,
                     const char* extraHead, CSendBuffer& out, std::unique_ptr<CSendSource>& body);

  CArchiver* archiver = nullptr;  // the owner
  CLogFile* log;                  // borrowed
  CStr tempFolder;
  std::unique_ptr<CEmailStore> tempStore;
  // The requests waiting for work on other threads: told when their session or the
  // area goes.
  std::vector<std::weak_ptr<ArchivePendingPage>> pendingPages;
  // The fetches not yet settled, in the order they were started.
  std::vector<std::shared_ptr<CArchiveEmailFetch>> fetches;
  // The searches each user's pages wait for (user names in lower case); shared with the
  // waits, which may outlive the area. Main loop only.
  std::shared_ptr<std::map<std::string, int32_t>> searchesOfUsers = std::make_shared<std::map<std::string, int32_t>>();
  // The page's searches and fetches held to the service's pool; shared with their threads.
  std::shared_ptr<CArchiveSearchGate> searchGate =
      std::make_shared<CArchiveSearchGate>(kArchiveSearchPlaces, kArchiveSearchesWaitingLeast);
};

// The download name: the e-mail's decoded subject (else fallback), every run of
// punctuation, blanks and control characters as one "_", then "." + format.
void MakeArchiveDownloadName(const char* subject, const char* fallback, const char* format, CStr& out);

#endif  // MAILSERVER_ARCHIVE_WEB_ARCHIVE_WEB_AREA_H
