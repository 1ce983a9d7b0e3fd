// CWebFolders: the Web Folders component ("webfolders", "Web Folders"). It publishes
// folders of the server's disk as WebDAV collections on the web user interface's HTTP
// server (its handler, web_folder_dav_server.h), gives every user a private folder when
// user folders are on, and answers the admin verbs that define the folders. As an e-mail
// process it passes every e-mail on unchanged.
//
// Interface:
//   SetWebInterface(server)  the web UI's server (null: none; the handler then exists but
//       no request reaches it);
//   Configure(configuration, schema, section) -> 1: the log, the six settings
//       "webfolders:quota" (KB), "authrequired", "userfolders", "userfolderquota" (KB,
//       0: the quota), "userfolderpath", "userfolderuri"; the handler made and registered
//       once, its browse template "webui/webfoldersdirbrowse.tmpl", the folders' usage
//       counted off the application's main loop (CountInBackground; at once without an
//       application), which each copy wakes as it ends (WakeAfterCopies); every
//       definition loaded again from
//       "data/webfolders";
//   Start: with user folders on, the page "webui/webfoldersettings.tmpl" joins the web
//       UI's settings area (once), with its tag QZV_WEBFOLDERS_USERFOLDER: the logged-in
//       user's folder address under the request's scheme and host and the user-folder
//       URI (user_folder_address.h);
//   Disable: the handler leaves the server (which destroys it) and the page and its tag
//       the area;
//   HandleCommand(action, authenticated, request, reply) -> service result code, verbs
//       compared exactly:
//         WEBFOLDERGET      uid=...  the folder as "[Default]" INI lines in "<response>";
//         WEBFOLDERADD      body: INI lines (Name, URI, Path, Quota in KB, Enable, Login,
//                           Notify, NotifyTo, Submit, Aliases): a new folder, saved;
//         WEBFOLDERSET      uid=..., body as ADD: the folder changed, saved;
//         WEBFOLDERDELETE   body: uids, one a line: definitions removed (files stay);
//         WEBFOLDERCLEAR    body: uids, one a line: the folders emptied (what they held
//                           out of reach at once, removed in the background);
//         WEBFOLDERGETLIST  "<folders>", every definition element, "</folders>" CR LF
//                           (the usage as last counted, and a new count asked for; a
//                           folder never counted is waited for, the answer deferred
//                           through HandleReplyCommand while the loop goes on);
//         LISTGET           store=webfolders: as WEBFOLDERGETLIST; 11 for another store;
//       the URI of ADD and SET is kept in its one spelling (web_folder_address.h:
//       escapes decoded, one "/" at a time, dot segments resolved), and compared in it;
//       results: 0; 4 when a listed uid could not be deleted or cleared; 7 bad or missing
//       parameter or body, a URI with an escaped NUL, or (ADD, SET) a URI that another
//       folder has, whatever the case of either (the reply kWebFolderAddressTaken); 10
//       unknown folder (SET); 20
//       "Webfolders not enabled" without a
//       handler, or a definition that could not be written; 11 any other verb;
//   ApplyFolderSettings(folder or null, body, reply) -> result code of ADD (null) or SET.
//
// Quotas are KB everywhere in memory; the definition file holds bytes (KB times 1024).
//
// Security: the admin verbs come only through the authenticated admin endpoint. The
// folder path an administrator publishes is used as given: publishing is the
// administrator's decision.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDERS_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDERS_H

#include <cstdint>
#include <memory>

#include "mailserver/app/email_process.h"
#include "mailserver/webapps/webfolders/web_folder_dav_server.h"
#include "shared/base/strings/str.h"

class CHTTPInterface;
class CServiceReply;

inline constexpr char kWebFoldersKeyName[] = "webfolders";
inline constexpr char kWebFoldersDisplayName[] = "Web Folders";
inline constexpr char kWebFoldersBrowseTemplate[] = "webui/webfoldersdirbrowse.tmpl";
inline constexpr char kWebFoldersSettingsTemplate[] = "webui/webfoldersettings.tmpl";
inline constexpr char kWebFoldersUserFolderTag[] = "QZV_WEBFOLDERS_USERFOLDER";
inline constexpr char kWebFoldersStore[] = "webfolders";
inline constexpr char kWebFoldersNotEnabled[] = "Webfolders not enabled";
inline constexpr char kWebFolderAddressTaken[] = "Another web folder has that URI";

class CWebFolders : public CEmailProcess {
 public:
  CWebFolders();
  ~CWebFolders() override;

  void SetWebInterface(CHTTPInterface* server) { webServer = server; }
  CWebFolderDAVServer* GetHandler() const { return handler; }

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void Start() override;
  void Disable() override;
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override;
  int32_t HandleReplyCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                             CServiceReply& reply) override;
  int64_t ReportMemory(CStr& items) override;

  int32_t ApplyFolderSettings(CWebFolder* folder, const char* body, int32_t bodyLength, CStr& reply);
  // WEBFOLDERGETLIST's answer (and LISTGET's): every definition element.
  int32_t GetList(CStr& reply);

  int32_t quota = kDAVDefaultQuotaKB;
  int32_t authRequired = 1;
  int32_t userFolders = 0;
  int32_t userFolderQuota = 512;
  CStr userFolderPath{"./data/webfolders/user/"};
  CStr userFolderURI{"/userfolders/"};

 private:
  int32_t GetFolder(CHTTPRequest* request, CStr& reply);
  static bool IsListVerb(const char* action, CHTTPRequest* request);
  // DELETE (isClear false) or CLEAR of every uid listed in the body.
  int32_t RemoveListed(CHTTPRequest* request, bool isClear, CStr& reply);
  void RemoveSettingsPage();

  // While registered the web server owns the handler; ownedHandler holds it otherwise.
  CWebFolderDAVServer* handler = nullptr;
  std::unique_ptr<CWebFolderDAVServer> ownedHandler;
  CHTTPInterface* webServer = nullptr;  // the web UI's; borrowed
  // Held while the component lives: what answers later (a deferred list) asks it first.
  const std::shared_ptr<CWebFolders*> self = std::make_shared<CWebFolders*>(this);
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDERS_H
