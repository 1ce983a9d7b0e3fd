// CArchiveWebArea: the archive pages' area, its e-mail cache and downloads (see
// archive_web_area.h).
#include "mailserver/archive/web/archive_web_area.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/archiver.h"
#include "mailserver/archive/web/archive_email_list_component.h"
#include "mailserver/archive/web/archive_email_view_component.h"
#include "mailserver/archive/web/archive_page_wait.h"
#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_message_export.h"
#include "shared/application/service_application.h"
#include "shared/base/mime/mime_type_table.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/file_text_span.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/web/http/file_send_task.h"
#include "shared/web/http/http_error_page.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

constexpr char kNotAllowedPage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><title>Not available</title></head>"
    "<body><p>The archive is not available for your account.</p></body></html>";
constexpr int32_t kHTTPForbidden = 403;
constexpr int32_t kHTTPNotFound = 404;
// The area's sort order among the web UI's areas.
constexpr int32_t kArchiveAreaSortOrder = 16380;
// Characters of a subject that never reach a download name.
constexpr char kDownloadNameCollapse[] =
    ".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\ \r\n\t\x92\xA3\x80\xAC";
constexpr char kMessageContentType[] = "message/rfc822";
constexpr char kZipContentType[] = "application/x-zip-compressed";
// What the list shows for a search that got no reply, in place of "no results".
constexpr char kSearchUnreachable[] = "The archive index service could not be reached";
constexpr char kSearchStatusFormat[] = "The archive index service gave no reply (HTTP status %ld)";
constexpr char kSearchSilentFormat[] = "The archive index service did not answer within %ld seconds";
constexpr char kSearchClosed[] = "The archive index service closed the connection without a reply";
constexpr char kSearchWaitedFormat[] = "The archive search waited %ld seconds for its turn";
constexpr char kSearchesTooMany[] =
    "Too many archive searches are under way at once; search again once they have ended";
// The web client's results for a server that ended the connection without a reply (or
// a valid head) and for one that answered nothing in time.
constexpr int32_t kNoResponseHead = -3;
constexpr int32_t kQuietBeyondTimeout = -4;
// A search's results before it reached the service: the mail server's own searches of
// the service already filled its gate's waiting places, or none came free in time.
constexpr int32_t kSearchGateFull = -101;
constexpr int32_t kSearchGateTimedOut = -102;

// The seconds from now to the deadline, at least one.
int32_t SecondsLeft(CArchiveSearchGate::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int32_t>(std::max<int64_t>(left.count(), 1));
}

bool IsZipFormat(const char* format) { return format != nullptr && strncasecmp(format, "zip", 3) == 0; }

CArchiveEmailListComponent* SessionList(CWebRequestContext& ctx) {
  if (ctx.session == nullptr) return nullptr;
  // The session keeps its components' names in lower case.
  return dynamic_cast<CArchiveEmailListComponent*>(ctx.session->FindComponent("wael"));
}

}  // namespace

void MakeArchiveDownloadName(const char* subject, const char* fallback, const char* format, CStr& out) {
  out.AssignCString(subject != nullptr && *subject != '\0' ? subject : (fallback != nullptr ? fallback : ""));
  out.CollapseChars(kDownloadNameCollapse, '_');
  out.AppendChar('.');
  out.Append(format != nullptr ? format : "");
  // What is left of the format must not break the header either.
  out.CollapseChars("\"\\\r\n/", '_');
}

CArchiveWebArea::CArchiveWebArea(CHTTPInterface* server, const char* name, const char* tempFolder, CLogFile* log)
    : CWebUIArea(server, name), log(log), tempFolder(tempFolder), tempStore(std::make_unique<CEmailStore>(kArchiveWebTempStoreName, 0)) {
  SetAccessLevel(kWebAccessLogin);
  sortOrder = kArchiveAreaSortOrder;
  // The page shows mail: webmail's policy, scripts from the page's files alone.
  inlineScripts = false;
  if (server != nullptr) {
    SetLoginTemplate(server->GetTemplate(kWebUILoginTemplate, log));
    pageTemplate = server->GetTemplate(kArchiveWebPageTemplate, log);
    listTemplate = server->GetTemplate(kArchiveWebListTemplate, log);
    viewerTemplate = server->GetTemplate(kArchiveWebViewerTemplate, log);
    attachTemplate = server->GetTemplate(kArchiveWebAttachTemplate, log);
    AddTemplate(kArchiveWebSettingsTemplate);
  }
  // The fields of the settings page (which the web UI's settings frame shows and saves).
  for (const char* field : {"archiveviewlistcount", "archiveviewlinewidth", "archiveviewhtml"}) AllowUserField(field);
  tempStore->SetNameAndFolder(kArchiveWebTempStoreName, tempFolder, 0, -1);
  tempStore->Open();
}

CArchiveWebArea::~CArchiveWebArea() {
  for (const std::weak_ptr<ArchivePendingPage>& held : pendingPages) {
    if (std::shared_ptr<ArchivePendingPage> pending = held.lock()) pending->area = nullptr;
  }
}

void CArchiveWebArea::OnSessionDeleted(CWebSession* session) {
  for (const std::weak_ptr<ArchivePendingPage>& held : pendingPages) {
    std::shared_ptr<ArchivePendingPage> pending = held.lock();
    if (pending != nullptr && pending->session == session) pending->session = nullptr;
  }
  // Its fetches are dropped: nothing of them is cached or sent once they end.
  std::erase_if(fetches, [session](const std::shared_ptr<CArchiveEmailFetch>& fetch) {
    if (fetch->session != session) return false;
    fetch->session = nullptr;
    return true;
  });
  CWebUIArea::OnSessionDeleted(session);
}

bool CArchiveWebArea::AcceptsUser(CUserAccount* user) {
  return enabled != 0 && user != nullptr && user->GetFieldBool(kArchiveReviewField);
}

int32_t CArchiveWebArea::HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char*, CStr&, CStr& body) {
  CountAccess();
  SettleFinishedFetches();
  // The area answers its page alone. A path below it (the icon a browser asks for by
  // itself once a page is shown) names nothing here; taken for the page opened afresh it
  // would close the viewer under the user's eyes, and the viewer's next action (a resend)
  // would find it closed and do nothing.
  if (pathParts.GetCount() > 0) {
    BuildHTTPErrorPage(kHTTPNotFound, body);
    return kHTTPNotFound;
  }
  ctx.responseHeaders.Append(kWebMailPagePolicy);
  // A page opened afresh (a link, the address bar, a login) starts at the list: only the
  // page's own form goes on to a mail.
  if (!IsSessionPost(ctx)) ShowListOnly(ctx);
  if (!AcceptsUser(ctx.GetCurrentUser()) || ctx.session == nullptr) return RenderPage(ctx, body);
  CStr conditions;
  std::shared_ptr<void> searchHeld;
  std::unique_ptr<CHTTPProxyTask> search = StartSearch(ctx, conditions, searchHeld);
  StartViewerFetch(ctx);
  // The page also waits for the resends and forwards its actions asked for.
  std::vector<std::shared_ptr<CArchiveEmailFetch>> waited = SessionFetches(ctx.session);
  if (search == nullptr && waited.empty()) return RenderPage(ctx, body);
  const bool searched = search != nullptr;
  CHTTPRequest* request = ctx.request;
  auto answer = [this, request, searched, headers = std::string(ctx.responseHeaders.GetTextOrEmpty()),
                 logged = std::string(conditions.GetTextOrEmpty()),
                 searchHeld](CWebSession* session, int32_t result, CStr& reply, CSendBuffer& out,
                             std::unique_ptr<CSendSource>&) {
    AnswerPage(session, *request, CStr(headers.c_str()), CStr(logged.c_str()), searched, result, reply, out);
  };
  ctx.deferredPage = std::make_unique<CArchivePageWait>(AddPendingPage(ctx.session), request, std::move(search),
                                                        std::move(waited), std::move(answer));
  return 200;
}

void CArchiveWebArea::ShowListOnly(CWebRequestContext& ctx) {
  if (ctx.session == nullptr) return;
  if (CArchiveEmailListComponent* list = SessionList(ctx)) list->SetSizeState(kComponentSizeMax);
  if (CWebComponent* viewer = dynamic_cast<CWebComponent*>(ctx.session->FindComponent("waev"))) {
    viewer->SetSizeState(kComponentSizeMin);
  }
}

int32_t CArchiveWebArea::RenderPage(CWebRequestContext& ctx, CStr& body) {
  if (!AcceptsUser(ctx.GetCurrentUser())) {
    body.Append(kNotAllowedPage);
    return kHTTPForbidden;
  }
  if (pageTemplate != nullptr) {
    pageTemplate->ReloadIfChanged();
    WalkWithRequestTags(ctx, *pageTemplate, body);
  }
  return 200;
}

CHTTPProxyTask::Wake CArchiveWebArea::MakeWake() const {
  CServiceApplication* application = archiver != nullptr ? archiver->GetOwner() : nullptr;
  if (application == nullptr) return nullptr;
  // The search may end after the stop (a kovra that answers late).
  return application->LoopWaker();
}

std::shared_ptr<ArchivePendingPage> CArchiveWebArea::AddPendingPage(CWebSession* session) {
  auto pending = std::make_shared<ArchivePendingPage>();
  pending->area = this;
  pending->session = session;
  std::erase_if(pendingPages, [](const std::weak_ptr<ArchivePendingPage>& held) { return held.expired(); });
  pendingPages.push_back(pending);
  return pending;
}

int32_t CArchiveWebArea::SearchesPerUser() const {
  return std::max(kArchiveSearchesPerUserLeast, WebUIConnections() / kArchiveConnectionsPerUserSearch);
}

int32_t CArchiveWebArea::WebUIConnections() const {
  return GetServer() != nullptr ? GetServer()->GetConnectionCount() : 0;
}

std::unique_ptr<CHTTPProxyTask> CArchiveWebArea::StartSearch(CWebRequestContext& ctx, CStr& conditions,
                                                             std::shared_ptr<void>& held) {
  // The list as the page's walk would find it: made (with this request's posted state)
  // when the session has none yet.
  auto* list = dynamic_cast<CArchiveEmailListComponent*>(FindComponent(ctx, kArchiveListKey));
  CUserAccount* user = ctx.GetCurrentUser();
  if (list == nullptr || user == nullptr || !list->WantsSearch()) return nullptr;
  // Each search holds its browser's connection until kovra answers: a user with more
  // searches under way than their share is told so at once, and the connections stay
  // there for everybody else.
  std::string name(user->GetName() != nullptr ? user->GetName() : "");
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if ((*searchesOfUsers)[name] >= SearchesPerUser()) {
    list->TakeSearchFailure(kArchiveTooManySearchesOfUser);
    return nullptr;
  }
  CStr url;
  if (!PrepareQuery(list->query, user, url, conditions)) return nullptr;
  // Each waiting search holds a page's connection: as many may wait as the web UI has.
  searchGate->SetWaitingMost(std::max(kArchiveSearchesWaitingLeast, WebUIConnections()));
  (*searchesOfUsers)[name]++;
  // Counted down when the page's wait goes, with the connection it holds.
  held = std::shared_ptr<void>(nullptr, [counts = searchesOfUsers, name](void*) {
    if (--(*counts)[name] <= 0) counts->erase(name);
  });
  auto task = std::make_unique<CHTTPProxyTask>(SearchWork(url), nullptr, MakeWake());
  if (!task->Start()) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "No thread for the archive search '%s'", conditions.GetTextOrEmpty());
    }
    held.reset();
    return nullptr;
  }
  return task;
}

void CArchiveWebArea::StartViewerFetch(CWebRequestContext& ctx) {
  auto* viewer = dynamic_cast<CArchiveEmailViewComponent*>(FindComponent(ctx, kArchiveViewKey));
  if (viewer == nullptr || viewer->GetSizeState() == kComponentSizeMin || viewer->reference.GetLength() == 0) return;
  CStr name;
  if (!CacheName(ctx, viewer->downloadPrefix, viewer->reference.GetTextOrEmpty(), name) ||
      IsCached(name.GetTextOrEmpty())) {
    return;
  }
  if (std::shared_ptr<CArchiveEmailFetch> fetch = StartFetch(ctx, viewer->reference.GetTextOrEmpty(),
                                                             name.GetTextOrEmpty())) {
    fetch->keep = true;
  }
}

void CArchiveWebArea::AnswerPage(CWebSession* session, CHTTPRequest& request, const CStr& headers,
                                 const CStr& conditions, bool searched, int32_t result, CStr& reply, CSendBuffer& out) {
  if (searched && archiver != nullptr) {
    archiver->ReportArchiveQuery(conditions.GetTextOrEmpty(), result, result == 0, reply);
  }
  // Answered with the page's own connection, which closes after it.
  CStr lines(headers.GetTextOrEmpty());
  lines.Append(kArchivePageClose);
  if (session == nullptr) {
    // Logged out (or expired) while the search ran.
    WritePageHead(out, &request, kHTTPForbidden, sizeof kNotAllowedPage - 1, "text/html", lines.GetTextOrEmpty());
    out.Append(kNotAllowedPage);
    return;
  }
  CWebRequestContext ctx(session, &request, nullptr);
  CArchiveEmailListComponent* list = SessionList(ctx);
  if (list != nullptr && searched && result == 0) list->TakeSearchReply(reply);
  if (list != nullptr && searched && result != 0) {
    CStr failure(kSearchUnreachable);
    if (result > 0) failure.Format(kSearchStatusFormat, static_cast<long>(result));
    if (result == kQuietBeyondTimeout) failure.Format(kSearchSilentFormat, static_cast<long>(kArchivePageSearchSeconds));
    if (result == kNoResponseHead) failure.AssignCString(kSearchClosed);
    if (result == kSearchGateFull) failure.AssignCString(kSearchesTooMany);
    if (result == kSearchGateTimedOut) failure.Format(kSearchWaitedFormat, static_cast<long>(kArchivePageSearchSeconds));
    list->TakeSearchFailure(failure.GetTextOrEmpty());
  }
  CStr body;
  const int32_t status = RenderPage(ctx, body);
  CStr contentType;
  contentType.Format("%s; charset=%s", CMimeTypeTable::TypeForExtension("htm"), GetCharsetName());
  WritePageHead(out, &request, status, body.GetLength(), contentType.GetTextOrEmpty(), lines.GetTextOrEmpty());
  out.AppendCStr(body);
}

CWebComponent* CArchiveWebArea::CreateComponent(CWebSession* session, const char* key) {
  if (session == nullptr || session->GetUser() == nullptr || key == nullptr) return nullptr;
  if (strncasecmp(key, kArchiveListKey, 4) == 0) {
    // The list shows the user's saved conditions from its first page on: what a later
    // action loads again is then what the user saw.
    auto* list = new CArchiveEmailListComponent(this, listTemplate);
    list->LoadSavedConditions(session->GetUser());
    return list;
  }
  if (strncasecmp(key, kArchiveViewKey, 4) == 0) {
    return new CArchiveEmailViewComponent(this, viewerTemplate, attachTemplate);
  }
  return nullptr;
}

// --- The archive -------------------------------------------------------------------------------

bool CArchiveWebArea::PrepareQuery(const ArchiveQuery& query, CUserAccount* user, CStr& url, CStr& conditions) {
  // The restriction is the user's own: a record without the archive's user fields
  // searches nothing rather than everything.
  CUser* archiveUser = dynamic_cast<CUser*>(user);
  return archiver != nullptr && archiveUser != nullptr && archiver->PrepareArchiveQuery(query, archiveUser, url, conditions);
}

CHTTPProxyTask::Work CArchiveWebArea::SearchWork(const CStr& url) {
  // The search goes as the mail server's, so that its users share kovra's threads among
  // themselves and no neighbour at this address takes their share.
  // It waits its turn at the gate within the page's time, which its wait shortens.
  return [target = std::string(url.GetTextOrEmpty()),
          key = archiver != nullptr ? archiver->GetClientKey() : std::string(), gate = searchGate](CStr& reply) -> int32_t {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kArchivePageSearchSeconds);
    CArchiveSearchGate::Place place(*gate, deadline);
    if (place.Result() == kArchiveGateFull) return kSearchGateFull;
    if (place.Result() == kArchiveGateTimedOut) return kSearchGateTimedOut;
    const int32_t seconds = SecondsLeft(deadline);
    int32_t status = 0;
    if (FetchArchiveQuery(target.c_str(), reply, status, seconds, seconds, key.c_str()) == 1) return 0;
    reply.Empty();
    return status != 0 ? status : -1;
  };
}

CArchiveEmailFetch::Work CArchiveWebArea::FetchWork(const char* reference) {
  if (archiver == nullptr) return nullptr;
  const CArchiveStoreEndpoint& endpoint = archiver->GetEndpoint();
  // Fetches take places of the service's pool as searches do, and go as the mail
  // server's as they do.
  return [host = std::string(endpoint.host.GetTextOrEmpty()), port = endpoint.queryPort,
          target = std::string(reference != nullptr ? reference : ""), key = archiver->GetClientKey(),
          gate = searchGate](ArchivedEmail& email) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kArchivePageSearchSeconds);
    CArchiveSearchGate::Place place(*gate, deadline);
    if (place.Result() != kArchiveGateEntered) return 0;
    return FetchArchivedEmail(host.c_str(), port, target.c_str(), email, SecondsLeft(deadline), key.c_str());
  };
}

int32_t CArchiveWebArea::Resend(const char* reference, const ArchivedEmail& email, const char* userName) {
  return archiver != nullptr ? archiver->ResendArchivedEmailToUser("Resend", reference, email, userName) : 0;
}

int32_t CArchiveWebArea::Forward(const char* reference, const ArchivedEmail& email, const char* address) {
  return archiver != nullptr ? archiver->ForwardArchivedEmail(reference, email, address, true) : 0;
}

// --- References ------------------------------------------------------------------------------------

void CArchiveWebArea::AllowReference(CWebRequestContext& ctx, const char* reference) {
  if (CArchiveEmailListComponent* list = SessionList(ctx)) list->AllowReference(reference);
}

bool CArchiveWebArea::IsReferenceAllowed(CWebRequestContext& ctx, const char* reference) {
  CArchiveEmailListComponent* list = SessionList(ctx);
  return list != nullptr && list->IsReferenceAllowed(reference);
}

void CArchiveWebArea::ResendOrForward(CWebRequestContext& ctx, const CSZList& references, const char* address) {
  CUserAccount* user = ctx.GetCurrentUser();
  if (user == nullptr) return;
  for (int32_t index = 0; index < references.GetCount(); index++) {
    const char* reference = references.GetAt(index);
    if (reference == nullptr || *reference == '\0') continue;
    if (!IsReferenceAllowed(ctx, reference)) {
      if (log != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelGeneral, "User '%s' asked for archived email '%s' outside their results",
                    user->GetName(), reference);
      }
      continue;
    }
    std::shared_ptr<CArchiveEmailFetch> fetch = StartFetch(ctx, reference, nullptr);
    if (fetch == nullptr) continue;
    ArchiveFetchAction action;
    action.userName = user->GetName();
    if (address != nullptr) action.address = address;
    fetch->actions.push_back(std::move(action));
  }
}

// --- Fetches -------------------------------------------------------------------------------------

std::shared_ptr<CArchiveEmailFetch> CArchiveWebArea::StartFetch(CWebRequestContext& ctx, const char* reference,
                                                                const char* cacheName) {
  if (ctx.session == nullptr || reference == nullptr || *reference == '\0') return nullptr;
  for (const std::shared_ptr<CArchiveEmailFetch>& fetch : fetches) {
    if (fetch->session != ctx.session || fetch->GetReference() != reference) continue;
    // A fetch started for a resend did not know the cache name a page needs.
    if (cacheName != nullptr && fetch->GetCacheName().empty()) fetch->SetCacheName(cacheName);
    return fetch;
  }
  auto fetch = std::make_shared<CArchiveEmailFetch>(ctx.session, reference, cacheName);
  if (!fetch->Start(FetchWork(reference), MakeWake())) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "No thread to fetch archived email '%s'", reference);
    }
    return nullptr;
  }
  fetches.push_back(fetch);
  return fetch;
}

void CArchiveWebArea::SettleFetch(CArchiveEmailFetch& fetch) {
  if (fetch.settled || !fetch.IsDone()) return;
  fetch.settled = true;
  std::erase_if(fetches, [&fetch](const std::shared_ptr<CArchiveEmailFetch>& held) { return held.get() == &fetch; });
  // A fetch for a session that ended is dropped; one that failed has nothing to give.
  if (fetch.session == nullptr) return;
  if (fetch.Finish() != 1) {
    // A resend or forward asked for is never dropped without a word.
    if (!fetch.actions.empty() && log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Failed to fetch archived email '%s' to send it on",
                  fetch.GetReference().c_str());
    }
    return;
  }
  const char* reference = fetch.GetReference().c_str();
  const ArchivedEmail& email = fetch.GetEmail();
  const std::string& name = fetch.GetCacheName();
  if (fetch.keep && !name.empty() && !IsCached(name.c_str())) {
    std::unique_ptr<CFileStream> item = tempStore->GetQueue().CreateItemFile(kQzmlEmailTypeWord, name.c_str());
    if (item != nullptr && WriteArchivedEmailRecord(email, *item, 0) == 1) {
      item->Close();
      item.reset();
      tempStore->GetQueue().AddCount(1);
    } else if (item != nullptr) {
      item->Delete();
    }
  }
  for (const ArchiveFetchAction& action : fetch.actions) {
    if (action.address.empty()) {
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelGeneral, "User '%s' resends archived email '%s' to themselves",
                    action.userName.c_str(), reference);
      }
      Resend(reference, email, action.userName.c_str());
      continue;
    }
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "User '%s' forwards archived email '%s' to '%s'",
                  action.userName.c_str(), reference, action.address.c_str());
    }
    Forward(reference, email, action.address.c_str());
  }
}

void CArchiveWebArea::SettleFinishedFetches() {
  std::vector<std::shared_ptr<CArchiveEmailFetch>> done;
  for (const std::shared_ptr<CArchiveEmailFetch>& fetch : fetches) {
    if (fetch->IsDone()) done.push_back(fetch);
  }
  for (const std::shared_ptr<CArchiveEmailFetch>& fetch : done) SettleFetch(*fetch);
}

std::vector<std::shared_ptr<CArchiveEmailFetch>> CArchiveWebArea::SessionFetches(CWebSession* session) const {
  std::vector<std::shared_ptr<CArchiveEmailFetch>> found;
  for (const std::shared_ptr<CArchiveEmailFetch>& fetch : fetches) {
    if (fetch->session == session) found.push_back(fetch);
  }
  return found;
}

// --- Cached e-mails -----------------------------------------------------------------------------

void CArchiveWebArea::MakeDownloadPrefix(CWebRequestContext& ctx, CStr& prefix) {
  CUserAccount* user = ctx.GetCurrentUser();
  if (user == nullptr) return;
  prefix.AssignCString(user->GetName());
  prefix.Append("ARCHIVE");
  prefix.ToBase64(false);
  prefix.AppendChar('.');
  // The store keeps names in this form; the viewer removes its items by this prefix.
  prefix.SanitizeFileName(true, true);
}

bool CArchiveWebArea::CacheName(CWebRequestContext& ctx, CStr& prefix, const char* reference, CStr& name) {
  if (reference == nullptr || *reference == '\0' || !IsReferenceAllowed(ctx, reference)) return false;
  if (prefix.GetLength() == 0) MakeDownloadPrefix(ctx, prefix);
  if (prefix.GetLength() == 0) return false;
  name.AssignCString(prefix.GetTextOrEmpty());
  name.Append(reference);
  name.AppendChar('.');
  name.SanitizeFileName(true, true);
  return true;
}

bool CArchiveWebArea::IsCached(const char* name) {
  std::unique_ptr<CEmail> cached = tempStore->FindEmail(name);
  if (cached == nullptr) return false;
  cached->ReleaseFile();
  return true;
}

std::unique_ptr<CEmail> CArchiveWebArea::FindCached(CWebRequestContext& ctx, CStr& prefix, const char* reference) {
  CStr name;
  if (!CacheName(ctx, prefix, reference, name)) return nullptr;
  return tempStore->FindEmail(name.GetTextOrEmpty());
}

bool CArchiveWebArea::AnswerFromCache(CWebRequestContext& ctx, CStr& prefix, const char* reference,
                                      CSendBuffer& response, CachedAnswer write) {
  SettleFinishedFetches();
  CStr name;
  if (!CacheName(ctx, prefix, reference, name)) return false;
  if (std::unique_ptr<CEmail> email = tempStore->FindEmail(name.GetTextOrEmpty())) {
    std::unique_ptr<CSendSource> body;
    if (!write(*email, "", response, body)) return false;
    if (body != nullptr) response.SetSource(std::move(body));
    return true;
  }
  std::shared_ptr<CArchiveEmailFetch> fetch = StartFetch(ctx, reference, name.GetTextOrEmpty());
  if (fetch == nullptr) return false;
  fetch->keep = true;
  CHTTPRequest* request = ctx.request;
  auto answer = [this, request, item = std::string(name.GetTextOrEmpty()), write = std::move(write)](
                    CWebSession* session, int32_t, CStr&, CSendBuffer& out, std::unique_ptr<CSendSource>& body) {
    if (session == nullptr) {
      // Logged out (or expired) while the e-mail was fetched.
      WritePageHead(out, request, kHTTPForbidden, sizeof kNotAllowedPage - 1, "text/html", kArchivePageClose);
      out.Append(kNotAllowedPage);
      return;
    }
    std::unique_ptr<CEmail> email = tempStore->FindEmail(item.c_str());
    if (email != nullptr && write(*email, kArchivePageClose, out, body)) return;
    out.Empty();
    body.reset();
    // Not handled, as when it is asked for in vain at once.
    CStr page;
    const int32_t length = BuildHTTPErrorPage(kHTTPNotFound, page);
    WritePageHead(out, request, kHTTPNotFound, length, "text/html", kArchivePageClose);
    out.AppendCStr(page);
  };
  std::vector<std::shared_ptr<CArchiveEmailFetch>> waited{fetch};
  response.SetSource(std::make_unique<CArchivePageWait>(AddPendingPage(ctx.session), request, nullptr,
                                                        std::move(waited), std::move(answer)));
  response.closeAfterSend = 1;
  return true;
}

bool CArchiveWebArea::SendArchivedEmailDownload(CWebRequestContext& ctx, CStr& prefix, const char* reference,
                                                CSendBuffer& response) {
  CHTTPRequest* request = ctx.request;
  if (request == nullptr || request->GetQueryVar(3, "act", false) == nullptr ||
      request->GetQueryVar(3, "prm", false) == nullptr || reference == nullptr || *reference == '\0') {
    return false;
  }
  const char* fallback = request->GetQueryVar(4, "file", true);
  const char* format = request->GetQueryVar(3, "fmt", true);
  return AnswerFromCache(
      ctx, prefix, reference, response,
      [this, request, fallback = std::string(fallback != nullptr ? fallback : ""),
       format = std::string(format != nullptr ? format : "")](CEmail& email, const char* extraHead, CSendBuffer& out,
                                                              std::unique_ptr<CSendSource>& body) {
        return WriteDownload(request, email, fallback, format, extraHead, out, body);
      });
}

bool CArchiveWebArea::WriteDownload(CHTTPRequest* request, CEmail& email, const std::string& fallback,
                                    const std::string& format, const char* extraHead, CSendBuffer& out,
                                    std::unique_ptr<CSendSource>& body) {
  if (email.GetRawSource() == nullptr) return false;
  const bool zipped = IsZipFormat(format.c_str());
  CStr fileName;
  MakeArchiveDownloadName(email.GetDecodedSubject(), fallback.c_str(), format.c_str(), fileName);
  // The message as archived, not as it would leave the server (no Received or Message-ID
  // line of ours); a ZIP file holds it under its subject's name.
  auto task = std::make_unique<CFileSendTask>();
  const int64_t length = ExportMailboxMessage(*task, email, nullptr, zipped, tempFolder.GetTextOrEmpty());
  if (length < 0) return false;
  CStr lines("Content-Disposition: attachment; filename=\"");
  lines.AppendCStr(fileName);
  lines.Append("\"\r\n");
  lines.Append(extraHead);
  WritePageHead(out, request, 200, length, zipped ? kZipContentType : kMessageContentType, lines.GetTextOrEmpty());
  body = std::move(task);
  return true;
}
