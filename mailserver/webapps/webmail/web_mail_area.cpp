// CWebMailBaseArea and CWebMailArea: the webmail area, its templates, temporary store and
// page factory (see web_mail_area.h; the shared folders are in web_mail_sharing.cpp).
#include "mailserver/webapps/webmail/web_mail_area.h"

#include <strings.h>

#include "mailserver/webapps/webmail/web_mail_folder_list.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "shared/stores/email_store.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/users/user.h"
#include "shared/web/auth/web_session.h"
#include "shared/users/user_database.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/templates/server_template.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

constexpr int32_t kHTTPNotFound = 404;
constexpr char kNotAvailablePage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><title>Not available</title></head>"
    "<body><p>Webmail is not available.</p></body></html>";
// The factory compares this many letters of a page's name.
constexpr size_t kPageNameLetters = 4;

bool IsPage(const char* name, const char* page) { return strncasecmp(name, page, kPageNameLetters) == 0; }

}  // namespace

// --- CWebMailBaseArea ------------------------------------------------------------------------

CWebMailBaseArea::CWebMailBaseArea(CHTTPInterface* server, const char* name) : CWebUIArea(server, name) {
  SetAccessLevel(kWebAccessLogin);
  if (server != nullptr) {
    SetLoginTemplate(server->GetTemplate(kWebUILoginTemplate, nullptr));
    areaTemplate = server->CreateUncachedTemplate();
  }
}

CWebMailBaseArea::~CWebMailBaseArea() = default;

bool CWebMailBaseArea::AcceptsUser(CUserAccount* user) { return enabled != 0 && user != nullptr; }

CMailbox* CWebMailBaseArea::FindUserMailbox(CUserAccount* user) const {
  if (mailRoot == nullptr || user == nullptr || *user->GetEmail() == 0) return nullptr;
  return mailRoot->FindMailbox(user->GetEmail());
}

CUser* CWebMailBaseArea::GetDatabaseUser(CUserAccount* user, std::unique_ptr<CUser>& holder) const {
  if (user == nullptr) return nullptr;
  if (auto* record = dynamic_cast<CUser*>(user)) return record;
  if (userDatabase == nullptr || userDatabase->FindUser(user->GetName(), holder, false) != 0) return nullptr;
  return holder.get();
}

// --- CWebMailArea ----------------------------------------------------------------------------

CWebMailArea::CWebMailArea(CHTTPInterface* server, const char* name)
    : CWebMailBaseArea(server, name),
      tempStore(std::make_unique<CEmailStore>(kWebMailTempStoreName, 0)),
      quoteMarker(kWebMailQuoteMarker) {
  sortOrder = kWebMailSortOrder;
  // The page's policy runs scripts from its files alone.
  inlineScripts = false;
  // Composed messages are the users' own: the store keeps them without an index row.
  tempStore->SetNameAndFolder(kWebMailTempStoreName, kWebMailTempFolder, 0, -1);
  tempStore->Open();
  if (areaTemplate != nullptr) areaTemplate->Load(kWebMailTemplate, nullptr);
  if (server != nullptr) {
    emailTemplate = server->GetTemplate(kWebMailEmailTemplate, nullptr);
    attachmentTemplate = server->GetTemplate(kWebMailAttachmentTemplate, nullptr);
    folderListTemplate = server->GetTemplate(kWebMailFolderListTemplate, nullptr);
    messageListTemplate = server->GetTemplate(kWebMailMessageListTemplate, nullptr);
    AddTemplate(kWebMailSettingsTemplate);
    AddTemplate(kWebMailForwardSettingsTemplate);
  }
  for (const char* field : kWebMailUserFields) AllowUserField(field);
}

CWebMailArea::~CWebMailArea() = default;

void CWebMailArea::OnSessionAdded(CWebSession* session) {
  CWebMailBaseArea::OnSessionAdded(session);
  OpenSessionMailbox(session);
}

void CWebMailArea::OnSessionDeleted(CWebSession* session) {
  // The user's temporary messages go with the session, while the area is still there.
  CWebSessionComponent* page = session != nullptr ? session->FindComponent(kWebMailMessageViewName) : nullptr;
  if (auto* view = dynamic_cast<CWebMailMessageView*>(page)) view->OnSessionEnd(session);
  CWebMailBaseArea::OnSessionDeleted(session);
  OpenSessionMailbox(session);
}

void CWebMailArea::OpenSessionMailbox(CWebSession* session) {
  if (session != nullptr) FindUserMailbox(session->GetUser());
}

int32_t CWebMailArea::HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char*, CStr&, CStr& body) {
  if (NamesNoPage(pathParts, body)) return kHTTPNotFound;
  if (enabled == 0) {
    body.Append(kNotAvailablePage);
    return kHTTPNotFound;
  }
  // A line of the page's head (the dispatch adds these to a page, never to a direct
  // answer).
  ctx.responseHeaders.Append(kWebMailPagePolicy);
  if (areaTemplate != nullptr) {
    areaTemplate->ReloadIfChanged();
    WalkWithRequestTags(ctx, *areaTemplate, body);
  }
  return 200;
}

CWebComponent* CWebMailArea::CreateComponent(CWebSession* session, const char* name) {
  if (name == nullptr) return nullptr;
  // Opened ahead of the page's first use.
  if (session != nullptr) FindUserMailbox(session->GetUser());
  if (IsPage(name, kWebMailFolderListName)) {
    auto* list = new CWebMailFolderList(name, this);
    list->SetTemplate(folderListTemplate);
    return list;
  }
  if (IsPage(name, kWebMailMessageListName)) {
    auto* list = new CWebMailMessageList(name, this);
    list->SetTemplate(messageListTemplate);
    return list;
  }
  if (IsPage(name, kWebMailMessageViewName)) {
    auto* view = new CWebMailMessageView(name, this);
    view->SetTemplate(emailTemplate);
    // The area template names the list first, so the session has it by now.
    CWebSessionComponent* list = session != nullptr ? session->FindComponent(kWebMailMessageListName) : nullptr;
    view->LinkList(dynamic_cast<CWebMailMessageList*>(list));
    return view;
  }
  return nullptr;
}

void CWebMailArea::AddAccessStatistic(CStatisticsSet* set) { statistics = set; }
