// The Web Folders component: settings, the handler's life on the web server, the settings
// page and the admin verbs (see web_folders.h).
#include "mailserver/webapps/webfolders/web_folders.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/config/ini_file.h"
#include "shared/application/service_application.h"
#include "shared/storage/logs/log_file.h"
#include "mailserver/webapps/webfolders/user_folder_address.h"
#include "mailserver/webapps/webfolders/web_folder_address.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/web_request_context.h"
#include "shared/web/templates/server_template.h"
#include "shared/web/webui/web_ui_area.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Ties the WebDAV folder handler to the mail server's configuration, web interface and admin
// requests. Configure reads the settings, creates the handler on its first run and loads the
// folders; Start then adds the user folders' settings page, and Disable undoes both. Admin
// requests reach the folders through the handler pointer, which is null before the first Configure
// and after Disable, so the verbs test it before use. A list request goes through
// HandleReplyCommand when first counts are still running, and through HandleCommand when its
// figures are ready.
constexpr char kIniSection[] = "Default";
constexpr char kDefaultFolderName[] = "WebFolder";
constexpr char kSettingsAreaName[] = "settings";

// A null request gives null, just as callers must expect for a variable that was not sent, so the
// verbs need no separate test of the request.
const char* Query(CHTTPRequest* request, const char* name) {
  return request != nullptr ? request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true) : nullptr;
}

const char* OnOff(int32_t flag) { return flag != 0 ? "on" : "off"; }
const char* TrueFalse(int32_t flag) { return flag != 0 ? "true" : "false"; }

// The folder path as the administrator gave it (the collection keeps a trailing "/").
CStr DefinedPath(const CWebFolder& folder) {
  // The length test keeps the root intact: "/srv/docs/" becomes "/srv/docs", while "/" has length
  // 1 and stays as it is.
  CStr path(folder.GetFolderPath());
  if (path.GetLength() > 1 && path.LastChar() == '/') path.KeepMid(0, path.GetLength() - 1);
  return path;
}

// Null for a missing server as well as for one that is not a CWebUIServer, because dynamic_cast of
// a null pointer gives null. Callers must therefore test the area before using it.
CWebUIArea* SettingsArea(CHTTPInterface* server) {
  auto* webUI = dynamic_cast<CWebUIServer*>(server);
  return webUI != nullptr ? webUI->GetBuiltInArea(kSettingsAreaName) : nullptr;
}

// The comparison is exact and minds case. It is what lets Start run repeatedly without adding the
// page again.
bool HasTemplate(const CWebUIArea& area, const char* fileName) {
  for (const CServerTemplate* page : area.GetTemplates()) {
    if (std::strcmp(page->GetFileName(), fileName) == 0) return true;
  }
  return false;
}

// Writes the logged-in user's folder address for the request, HTML-escaped; the URI is
// the writer's own copy of the setting.
CWebUIArea::PageTagWriter UserFolderAddressWriter(const CStr& folderURI) {
  // The writer outlives the call that made it and runs once per page request, so it captures a
  // std::string rather than a reference to the setting. The address is built then, from that
  // request's TLS state, Host header and logged-in user.
  return [uri = std::string(folderURI.GetTextOrEmpty())](CWebRequestContext& ctx, CStr& out) {
    CUserAccount* user = ctx.GetCurrentUser();
    // Without a logged-in user or a request there is no address to build, and the tag comes out
    // empty.
    if (user == nullptr || ctx.request == nullptr) return;
    CStr address;
    AppendUserFolderAddress(ctx.request->IsTLS() != 0, ctx.request->GetHeader(5, "Host:"), uri.c_str(),
                            user->GetName(), address);
    // The address is assembled unescaped in its own string and escaped once on its way into the
    // page, so what is already in out is not escaped again.
    AppendHtmlValue(address.GetTextOrEmpty(), out);
  };
}

// The folder list of an admin who asked while folders were still being counted for the
// first time: written once those counts are done.
class CWebFolderListReply : public CDeferredServiceReply {
 public:
  CWebFolderListReply(std::weak_ptr<CWebFolders*> component,
                      std::vector<std::shared_ptr<const CWebFolderRecount>> awaited)
      : owner(std::move(component)), counts(std::move(awaited)) {}

  // The counts run beside the loop, so this only asks them and does not wait. The list was fixed
  // when the reply was made: a count begun later does not prolong the wait.
  bool IsDone() override {
    return std::all_of(counts.begin(), counts.end(), [](const auto& count) { return count->IsDone(); });
  }
  // The list is written from the collections as they are now, not as they were when the admin
  // asked, so folders added or removed during the wait show correctly. If the component has gone,
  // or was disabled meanwhile (GetList finds no handler), the admin gets an internal error.
  int32_t Finish(CStr& text) override {
    const std::shared_ptr<CWebFolders*> component = owner.lock();
    return component != nullptr ? (*component)->GetList(text) : kServiceResultInternal;
  }

 private:
  // The component may go before the admin connection that waits.
  std::weak_ptr<CWebFolders*> owner;
  // Shared ownership keeps a count alive for IsDone even if its folder is removed while the admin
  // waits.
  std::vector<std::shared_ptr<const CWebFolderRecount>> counts;
};

}  // namespace

CWebFolders::CWebFolders() : CEmailProcess(kWebFoldersDisplayName, kWebFoldersKeyName) {
  SetBrowseSettings("./webui", "./mywebui", "*/webfolder*.tmpl", nullptr, nullptr);
}

// A handler the server holds goes with the server, which may be gone by now.
CWebFolders::~CWebFolders() = default;

// Mail passes through untouched: the component is a mail process only for its place in the
// application, and the same email is handed back.
CEmail* CWebFolders::Process(CEmailStore* store, CEmail* email) {
  (void)store;
  return email;
}

// Adds the object's own fixed size only; sizeof does not take in what its members hold elsewhere,
// nor the handler.
int64_t CWebFolders::ReportMemory(CStr& items) {
  return CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this));
}

int32_t CWebFolders::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  (void)section;
  ConfigureLog(configuration, schemaRoot, kWebFoldersKeyName);
  configuration.GetInt(schemaRoot, "webfolders:quota", quota, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "webfolders:authrequired", authRequired, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "webfolders:userfolders", userFolders, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "webfolders:userfolderquota", userFolderQuota, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "webfolders:userfolderpath", userFolderPath, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "webfolders:userfolderuri", userFolderURI, nullptr, -1, -1);
  // A user folder quota of 0 means the general one: with quota 5000 and userfolderquota 0, user
  // folders get 5000. This has to come after both are read and before SetUserFolderOptions passes
  // the figure on.
  if (userFolderQuota == 0) userFolderQuota = quota;

  // Only the first configuration, or the first after Disable, builds a handler. Later ones keep
  // it, and its place on the web server, and just refresh its settings below.
  if (handler == nullptr) {
    // Two pointers share the work: ownedHandler owns the handler until a web server takes it,
    // while handler is used for access either way. After the move below ownedHandler is null,
    // which is how Disable knows that the server holds it. Without a web server it stays owned
    // here, and the admin verbs can still work on the folders.
    ownedHandler = std::make_unique<CWebFolderDAVServer>(webServer);
    handler = ownedHandler.get();
    // Usage counts run beside the application's loop (without one they are made at
    // once); a list waiting for one is answered as it ends, and so is a COPY waiting for
    // its copy.
    if (CServiceApplication* application = GetOwner()) {
      handler->CountInBackground(application->LoopWaker());
      handler->WakeAfterCopies(application->LoopWaker());
    }
    if (webServer != nullptr) {
      handler->browseTemplate = webServer->GetTemplate(kWebFoldersBrowseTemplate, GetLog());
      webServer->AddURLHandler(std::move(ownedHandler));
    }
  }
  if (webServer == nullptr && GetLog() != nullptr) {
    GetLog()->Write(kLogKindConfig, kLogLevelGeneral,
                    "Web interface not present, WebDav web folders will not be accessible");
  }
  // From here on everything runs at each configuration, so changed settings reach a handler that
  // already exists. The options, the login rule and the log are set before LoadAllFolders, so that
  // the folders are loaded by a handler already set up.
  handler->SetUserFolderOptions(userFolders, userFolderQuota, userFolderPath.GetTextOrEmpty(),
                                userFolderURI.GetTextOrEmpty());
  handler->authRequired = authRequired;
  handler->log = GetLog();
  handler->Configure(configuration, schemaRoot, nullptr);
  handler->LoadAllFolders(quota, kWebFolderDefinitionFolder);
  // User folders switched off take their settings page away at once.
  if (!userFolders) RemoveSettingsPage();
  if (GetLog() != nullptr) GetLog()->Flush(false);
  return 1;
}

void CWebFolders::Start() {
  // With user folders off there is no page to add; Configure has already removed one left from
  // earlier settings.
  if (!userFolders || handler == nullptr) return;
  handler->SetUserFolderOptions(userFolders, userFolderQuota, userFolderPath.GetTextOrEmpty(),
                                userFolderURI.GetTextOrEmpty());
  CWebUIArea* area = SettingsArea(webServer);
  if (area != nullptr) {
    // Start follows every configuration: the page joins the area once, and its address
    // follows the setting.
    if (!HasTemplate(*area, kWebFoldersSettingsTemplate)) area->AddTemplate(kWebFoldersSettingsTemplate);
    // The tag is set again on each start because a writer keeps its own copy of the URI: without a
    // new writer the page would go on showing the old address after the setting changed.
    area->SetPageTag(kWebFoldersUserFolderTag, UserFolderAddressWriter(userFolderURI));
  } else if (GetLog() != nullptr) {
    GetLog()->Write(kLogKindConfig, kLogLevelGeneral,
                    webServer != nullptr
                        ? "Web interface root not found, user web folders will not be configurable"
                        : "Web interface not found, user web folders will not be configurable");
  }
}

// Called whether or not a page was ever added, by Configure and by Disable, hence the look at the
// area before the template is taken out.
void CWebFolders::RemoveSettingsPage() {
  CWebUIArea* area = SettingsArea(webServer);
  if (area == nullptr) return;
  if (HasTemplate(*area, kWebFoldersSettingsTemplate)) area->RemoveTemplate(kWebFoldersSettingsTemplate);
  area->RemovePageTag(kWebFoldersUserFolderTag);
}

void CWebFolders::Disable() {
  // An empty ownedHandler beside a set handler means the server was given it, so it must be
  // withdrawn there. This comes before the pointer is cleared, since the pointer is what names the
  // handler to the server.
  if (webServer != nullptr && handler != nullptr && ownedHandler == nullptr) {
    webServer->RemoveURLHandler(handler);
  }
  ownedHandler.reset();
  // A null handler makes the admin verbs answer with an error and lets a later Configure build a
  // new one.
  handler = nullptr;
  RemoveSettingsPage();
}

// --- Admin verbs --------------------------------------------------------------------------

int32_t CWebFolders::HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                                   CStr& reply) {
  (void)authenticated;
  if (action == nullptr) return kServiceResultMethodNotFound;
  const auto is = [action](const char* verb) { return std::strcmp(action, verb) == 0; };
  // LISTGET names its subject in the store variable. A request for another store is answered as an
  // unknown method, not as a bad parameter, since it is not this component's verb.
  if (is("LISTGET")) {
    const char* store = Query(request, "store");
    if (store == nullptr || std::strcmp(store, kWebFoldersStore) != 0) return kServiceResultMethodNotFound;
    return GetList(reply);
  }
  if (is("WEBFOLDERGETLIST")) return GetList(reply);
  if (is("WEBFOLDERGET")) return GetFolder(request, reply);
  if (is("WEBFOLDERDELETE")) return RemoveListed(request, false, reply);
  if (is("WEBFOLDERCLEAR")) return RemoveListed(request, true, reply);
  const bool isAdd = is("WEBFOLDERADD");
  if (!isAdd && !is("WEBFOLDERSET")) return kServiceResultMethodNotFound;
  // ApplyFolderSettings uses the handler without testing it, so the test has to be made here.
  if (handler == nullptr) {
    reply.Append(kWebFoldersNotEnabled);
    return kServiceResultInternal;
  }
  CWebFolder* folder = nullptr;
  // WEBFOLDERSET must name an existing folder by uid. WEBFOLDERADD skips the search and leaves
  // folder null, which ApplyFolderSettings takes as the order to create one.
  if (!isAdd && handler->FindFolder(Query(request, "uid"), &folder) != 0) return kServiceResultFileNotFound;
  int32_t length = 0;
  const char* body = request != nullptr ? request->GetBody(&length) : nullptr;
  return ApplyFolderSettings(folder, body, length, reply);
}

int32_t CWebFolders::HandleReplyCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                                        CServiceReply& reply) {
  (void)authenticated;
  if (handler == nullptr || action == nullptr || !IsListVerb(action, request)) return kServiceResultMethodNotFound;
  // A folder never counted has no figures to list yet: the list waits for its count,
  // which runs beside the loop. Listed at once otherwise (HandleCommand).
  std::vector<std::shared_ptr<const CWebFolderRecount>> counts;
  for (const auto& collection : handler->GetCollections()) {
    auto* folder = dynamic_cast<CWebFolder*>(collection.get());
    if (folder == nullptr) continue;
    // GetFirstCount gives null for a folder with no first count to wait for, so only the folders
    // that hold up the list are gathered.
    if (std::shared_ptr<const CWebFolderRecount> first = folder->GetFirstCount()) counts.push_back(std::move(first));
  }
  if (counts.empty()) return kServiceResultMethodNotFound;
  // The reply receives self as a weak pointer, so a waiting admin connection does not keep the
  // component's token alive.
  reply.SetDeferred(std::make_unique<CWebFolderListReply>(self, std::move(counts)));
  return kServiceResultSuccess;
}

// Must accept the same requests HandleCommand answers with GetList: a list verb added only there
// would be answered at once, without waiting for first counts. The action must not be null, which
// the caller checks first.
bool CWebFolders::IsListVerb(const char* action, CHTTPRequest* request) {
  if (std::strcmp(action, "WEBFOLDERGETLIST") == 0) return true;
  const char* store = Query(request, "store");
  return std::strcmp(action, "LISTGET") == 0 && store != nullptr && std::strcmp(store, kWebFoldersStore) == 0;
}

int32_t CWebFolders::GetList(CStr& reply) {
  // Tested before anything is appended, so a failed list leaves no half-open element in the reply.
  if (handler == nullptr) return kServiceResultInternal;
  reply.Append("<folders>");
  for (const auto& collection : handler->GetCollections()) {
    // Collections of another type fail the cast and are left out of the list.
    if (auto* folder = dynamic_cast<CWebFolder*>(collection.get())) folder->WriteDefinition(reply);
  }
  reply.Append("</folders>\r\n");
  return kServiceResultSuccess;
}

int32_t CWebFolders::GetFolder(CHTTPRequest* request, CStr& reply) {
  if (handler == nullptr) {
    reply.Append(kWebFoldersNotEnabled);
    return kServiceResultInternal;
  }
  CWebFolder* folder = nullptr;
  // An unknown uid is a bad parameter here, whereas WEBFOLDERSET reports it as a file not found.
  if (handler->FindFolder(Query(request, "uid"), &folder) != 0) return kServiceResultBadParameter;
  CStr aliases;
  CStr addresses;
  folder->GetAliases(aliases);
  folder->GetNotifyTo(addresses);
  reply.Append("<response>[Default]\n");
  reply.Append("Name=");
  reply.AppendCStr(folder->name);
  reply.Append("\nURI=");
  reply.AppendCStr(folder->GetURI());
  reply.Append("\nuid=");
  reply.AppendCStr(folder->uid);
  reply.Append("\nenable=");
  reply.Append(OnOff(folder->enable));
  reply.Append("\nlogin=");
  reply.Append(OnOff(folder->login));
  reply.Append("\nPath=");
  reply.AppendCStr(DefinedPath(*folder));
  reply.Append("\nQuota=");
  reply.AppendInt(folder->quota);
  reply.Append("\nSubmit=");
  reply.Append(TrueFalse(folder->submit));
  reply.Append("\nAliases=");
  reply.AppendCStr(aliases);
  reply.Append("\nNotify=");
  reply.Append(TrueFalse(folder->notify));
  reply.Append("\nNotifyTo=");
  reply.AppendCStr(addresses);
  reply.Append("\n</response>");
  return kServiceResultSuccess;
}

int32_t CWebFolders::ApplyFolderSettings(CWebFolder* folder, const char* body, int32_t bodyLength,
                                         CStr& reply) {
  if (body == nullptr || bodyLength <= 0) return kServiceResultBadParameter;
  // The body holds bare "key=value" lines, but the settings are read from a section. With the
  // header put in front, "Name=Docs" is found as Name in section Default.
  CStr text("[Default]\n");
  text.AppendBytes(bodyLength, body);
  CIniFile settings;
  if (settings.SetTextBytes(text.GetLength(), text.GetTextOrEmpty()) != 0) return kServiceResultBadParameter;
  CStr name;
  CStr uri;
  CStr path;
  settings.GetString(kIniSection, "Name", name, kDefaultFolderName);
  settings.GetString(kIniSection, "URI", uri, "");
  settings.GetString(kIniSection, "Path", path, "");
  path.UnquoteUnescape();
  // The address is kept in the one spelling a request reaches it by, and compared in it:
  // "//docs", "/d%6Fcs" or "/docs/." beside "/docs" would be folders nobody reaches.
  CStr address;
  if (!SpellWebFolderAddress(uri.GetTextOrEmpty(), address)) return kServiceResultBadParameter;
  // Addresses are matched without case: a second folder at the same address in another
  // case would never be reached, its requests landing in the first.
  if (handler->FindFolderAt(address.GetTextOrEmpty(), folder) != nullptr) {
    reply.Append(kWebFolderAddressTaken);
    return kServiceResultBadParameter;
  }
  // The refusals for an unreadable body, a bad address or a taken one all lie above this point, so
  // a refused WEBFOLDERSET leaves the folder as it was. CreateFolder hands the new folder back
  // through the pointer, and the settings below then serve both verbs.
  if (folder == nullptr) {
    // A folder without a place on disk or an address could never be reached.
    if (path.GetLength() == 0 || uri.GetLength() == 0) return kServiceResultBadParameter;
    handler->CreateFolder(name.GetTextOrEmpty(), path.GetTextOrEmpty(), address.GetTextOrEmpty(), &folder, false);
  } else {
    folder->SetName(name.GetTextOrEmpty());
    folder->SetPath(path.GetTextOrEmpty());
    folder->SetURI(address.GetTextOrEmpty());
  }
  folder->SetOwner(kWebFolderAdministrator);
  int32_t quotaKB = quota;
  settings.GetInt(kIniSection, "Quota", quotaKB, quota);
  // Zero or a negative figure falls back to the component's quota, as a missing key does: with a
  // component quota of 10240, "Quota=0" gives 10240 and "Quota=2048" gives 2048.
  folder->quota = quotaKB > 0 ? quotaKB : quota;
  int32_t flag = 0;
  // The flag variable is reused, so each read passes 0 as its default to keep a missing key from
  // inheriting the value before it. The body is thus a whole definition, not a set of changes: a
  // WEBFOLDERSET without Enable or Login switches them off.
  settings.GetInt(kIniSection, "Enable", flag, 0);
  folder->enable = flag != 0 ? 1 : 0;
  settings.GetInt(kIniSection, "Login", flag, 0);
  folder->login = flag != 0 ? 1 : 0;
  folder->browse = 1;
  CStr list;
  settings.GetInt(kIniSection, "Notify", flag, 0);
  settings.GetString(kIniSection, "NotifyTo", list, "");
  folder->SetNotify(flag, list.GetTextOrEmpty());
  settings.GetInt(kIniSection, "Submit", flag, 0);
  settings.GetString(kIniSection, "Aliases", list, "");
  folder->SetSubmit(flag, list.GetTextOrEmpty());
  // Saved last, once all the settings are in place, so one write covers the whole change.
  if (handler->SaveChanged() != 0) {
    reply.Append("Could not write the web folder definition");
    return kServiceResultInternal;
  }
  return kServiceResultSuccess;
}

int32_t CWebFolders::RemoveListed(CHTTPRequest* request, bool isClear, CStr& reply) {
  int32_t length = 0;
  const char* body = request != nullptr ? request->GetBody(&length) : nullptr;
  std::string text(body != nullptr && length > 0 ? std::string(body, static_cast<size_t>(length)) : "");
  // A body of nothing but blanks and line breaks is refused; otherwise the loop would find no uid
  // and report success for having done nothing.
  if (text.find_first_not_of("\r\n \t") == std::string::npos) return kServiceResultBadParameter;
  if (handler == nullptr) {
    reply.Append(kWebFoldersNotEnabled);
    return kServiceResultInternal;
  }
  // Every failure counts: the result must not call a list half done a success.
  int32_t result = kServiceResultSuccess;
  size_t start = 0;
  // Either line-break character ends a uid, and the empty piece between them is skipped. For
  // "a1\r\nb2" the first pass takes "a1" and sets start to 3, the second finds an empty piece at
  // the "\n", and the third takes "b2" up to the end of the text, which sets start past it and
  // ends the loop.
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string uid = text.substr(start, end - start);
    start = end + 1;
    if (uid.empty()) continue;
    const int32_t done = isClear ? handler->ClearFolder(uid.c_str()) : handler->DeleteFolder(uid.c_str());
    // The loop goes on after a failure so that the remaining folders are still handled, and a
    // later success does not reset the result. The reply does not tell which uid failed.
    if (done != 0) result = kServiceResultRemoveFailed;
  }
  return result;
}
