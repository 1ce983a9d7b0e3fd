// CWebMailBaseArea and CWebMailArea: the web UI areas that show users the mail of their
// own mailboxes. The base holds what every mailbox area needs (its page template, the
// mail root, the user database, the directory groups and the e-mail processor that
// sends); CWebMailArea is the webmail area itself ("webmail"): its page
// "webui/webmail.tmpl" places the session's pages, which its factory makes by name: the
// folder list "wmfl", the message list "wmel" and the message view "wmev".
//
// Interface:
//   CWebMailBaseArea(server, name)  login needed, no mail root, an empty area template
//     of its own (not the server's cache's);
//   CWebMailArea(server, name)  the temporary store "Temp" over "./temp/webui/", the area
//     template loaded from "webui/webmail.tmpl", the page templates from the server's
//     cache, the settings pages "webui/webmailsettings.tmpl" and
//     "webui/webmailfwdsettings.tmpl", the quote marker;
//   OnSessionAdded / OnSessionDeleted: passed to the children, then the session user's
//     mailbox is looked up (opened ahead of use);
//   HandleRequest: the area template with the request's tags (the pages through their
//     QZV_COMP_ tags) under the page's policy (kWebMailPagePolicy), 200; 404 while the
//     area is switched off;
//   CreateComponent(session, name): by the first four letters of the name, ignoring
//     case: "wmfl" the folder list, "wmel" the message list, "wmev" the message view
//     (linked to the session's list);
//     else none;
//   AddAccessStatistic(set): keeps the set for the pages (no access counter);
//   ListSharedFolders(mailbox, user, right, withParents) (web_mail_sharing.cpp): the
//     mailbox's folder names followed by the folders other users share with the user, as
//     "Other Users/<owner>/<folder>" (with "Other Users" and "Other Users/<owner>" when
//     parents are asked for); null without a mailbox;
//   AcceptsUser: any user while the area is switched on.
//
// Security: the page loads nothing from another host (its policy allows its own
// server's scripts, styles, pictures and frames, and data: pictures), so nothing of a
// mail that reaches the page can fetch from the sender's host or send the page
// elsewhere. Pages act only on a POST that carries the session's own "secureid", the
// form token its pages write in place of the session id (the framework's rule,
// web_component.h). A user's mailbox is always the one of the address
// of the user logged in; other users' folders are reached only through their ACLs
// (web_mail_sharing.h).
//
// Ownership: the area owns its template and its temporary store; the mail root, the
// user database, the directory groups, the e-mail processor and the statistics set are
// the application's and outlive the area's requests.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_AREA_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_AREA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/users/directory_user.h"
#include "shared/web/webui/web_ui_area.h"

class CEmailProcessor;
class CEmailStore;
class CMailbox;
class CMailRoot;
class CServerTemplate;
class CSZList;
class CStatisticsSet;
class CTemplate;
class CUser;
class CUserAccount;
class CUserDatabase;

inline constexpr char kWebMailAreaName[] = "webmail";
inline constexpr char kWebMailTemplate[] = "webui/webmail.tmpl";
inline constexpr char kWebMailEmailTemplate[] = "webui/webmailemail.tmpl";
inline constexpr char kWebMailAttachmentTemplate[] = "webui/webmailemailattach.tmpl";
inline constexpr char kWebMailFolderListTemplate[] = "webui/webmailfolderlist.tmpl";
inline constexpr char kWebMailMessageListTemplate[] = "webui/webmailemaillist.tmpl";
inline constexpr char kWebMailSettingsTemplate[] = "webui/webmailsettings.tmpl";
inline constexpr char kWebMailForwardSettingsTemplate[] = "webui/webmailfwdsettings.tmpl";
inline constexpr char kWebMailTempStoreName[] = "Temp";
inline constexpr char kWebMailTempFolder[] = "./temp/webui/";
inline constexpr char kWebMailQuoteMarker[] = "----- Original Message -----";
// The head line of the webmail page (and of the archive's, which shows mail too). Only
// the scripts of the page's own files run (webui/wwwroot/scr/): no inline script, no
// event handler, no "javascript:" URL, so that markup a mail might ever bring into the
// page runs nothing; a message's HTML is never part of the page but a sandboxed frame of
// the page's own server with a stricter policy of its own.
inline constexpr char kWebMailPagePolicy[] =
    "Content-Security-Policy: default-src 'self'; script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'self'\r\n";
// The special folders' names of the mailboxes webmail shows (the mailboxes' own defaults).
inline constexpr char kWebMailInboxName[] = "INBOX";
inline constexpr char kWebMailDraftsName[] = "Drafts";
inline constexpr char kWebMailSentName[] = "Sent Items";
// The pages' names (the first four letters count).
inline constexpr char kWebMailFolderListName[] = "wmfl";
inline constexpr char kWebMailMessageListName[] = "wmel";
inline constexpr char kWebMailMessageViewName[] = "wmev";
// After the areas of the default order, so that a page of its own stays the root.
inline constexpr int32_t kWebMailSortOrder = 16385;
// The user fields a user may change on the webmail's own pages.
inline constexpr const char* kWebMailUserFields[] = {
    "emlviewlistcount", "emlviewsnippet", "emlviewlinewidth", "emlviewhtml",    "emlrplychar",
    "emlrplyinclude",   "emlsignature",   "emlsentitems",     "emlautoaddbook",
};

// Each group is the list of its members (with their addresses).
using CDirectoryGroupList = std::vector<std::unique_ptr<CDirectoryUserList>>;

class CWebMailBaseArea : public CWebUIArea {
 public:
  CWebMailBaseArea(CHTTPInterface* server, const char* name);
  ~CWebMailBaseArea() override;
  CWebMailBaseArea(const CWebMailBaseArea&) = delete;
  CWebMailBaseArea& operator=(const CWebMailBaseArea&) = delete;

  bool AcceptsUser(CUserAccount* user) override;

  void SetMailRoot(CMailRoot* root) { mailRoot = root; }
  CMailRoot* GetMailRoot() const { return mailRoot; }
  void SetUserDatabase(CUserDatabase* users) { userDatabase = users; }
  CUserDatabase* GetUserDatabase() const { return userDatabase; }
  void SetDirectoryGroups(const CDirectoryGroupList* groups) { directoryGroups = groups; }
  const CDirectoryGroupList* GetDirectoryGroups() const { return directoryGroups; }
  void SetEmailProcessor(CEmailProcessor* processor) { emailProcessor = processor; }
  CEmailProcessor* GetEmailProcessor() const { return emailProcessor; }
  CServerTemplate* GetAreaTemplate() const { return areaTemplate.get(); }
  // The mailbox of the user's e-mail address; null without a user, a mail root or a
  // mailbox.
  CMailbox* FindUserMailbox(CUserAccount* user) const;
  // The session user as a record of the user database (the record itself when it is
  // one, else looked up by name into holder); null when there is none.
  CUser* GetDatabaseUser(CUserAccount* user, std::unique_ptr<CUser>& holder) const;

  // Switched off, the area accepts no user and serves no page.
  int32_t enabled = 1;

 protected:
  std::unique_ptr<CServerTemplate> areaTemplate;
  CMailRoot* mailRoot = nullptr;                         // the application's
  CUserDatabase* userDatabase = nullptr;                 // the application's
  const CDirectoryGroupList* directoryGroups = nullptr;  // the application's
  CEmailProcessor* emailProcessor = nullptr;             // the application's
};

class CWebMailArea : public CWebMailBaseArea {
 public:
  CWebMailArea(CHTTPInterface* server, const char* name);
  ~CWebMailArea() override;

  void OnSessionAdded(CWebSession* session) override;
  void OnSessionDeleted(CWebSession* session) override;
  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress,
                        CStr& headers, CStr& body) override;
  CWebComponent* CreateComponent(CWebSession* session, const char* name) override;
  void AddAccessStatistic(CStatisticsSet* set) override;

  std::unique_ptr<CSZList> ListSharedFolders(CMailbox* mailbox, CUserAccount* user, char right,
                                             bool withParents);

  CStatisticsSet* GetStatistics() const { return statistics; }
  CEmailStore* GetTempStore() const { return tempStore.get(); }
  const CStr& GetQuoteMarker() const { return quoteMarker; }
  CTemplate* GetFolderListTemplate() const { return folderListTemplate; }
  CTemplate* GetMessageListTemplate() const { return messageListTemplate; }
  CTemplate* GetEmailTemplate() const { return emailTemplate; }
  CTemplate* GetAttachmentTemplate() const { return attachmentTemplate; }

  // Bit 0: the user database's addresses complete the compose page's recipients; bit 1:
  // those of the directory groups' members.
  int32_t addressSources = 0;

 private:
  void OpenSessionMailbox(CWebSession* session);

  CStatisticsSet* statistics = nullptr;  // the application's
  std::unique_ptr<CEmailStore> tempStore;
  CStr quoteMarker;
  // The server's cache's.
  CTemplate* emailTemplate = nullptr;
  CTemplate* attachmentTemplate = nullptr;
  CTemplate* folderListTemplate = nullptr;
  CTemplate* messageListTemplate = nullptr;
};

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_AREA_H
