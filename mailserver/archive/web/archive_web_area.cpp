// CArchiveWebArea: the archive pages' area, its e-mail cache and downloads (see
// archive_web_area.h).
#include "mailserver/archive/web/archive_web_area.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/archiver.h"
#include "mailserver/archive/web/archive_email_list_component.h"
#include "mailserver/archive/web/archive_email_view_component.h"
#include "mailserver/archive/web/archive_page_wait.h"
#include "shared/application/service_application.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/mime/mime_type_table.h"
#include "shared/base/files/temp_names.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/file_text_span.h"
#include "shared/base/files/whole_files.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/web/http/file_send_task.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

constexpr char kNotAllowedPage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><title>Not available</title></head>"
    "<body><p>The archive is not available for your account.</p></body></html>";
constexpr int32_t kHTTPForbidden = 403;
// The area's sort order among the web UI's areas.
constexpr int32_t kArchiveAreaSortOrder = 16380;
// Characters of a subject that never reach a download name.
constexpr char kDownloadNameCollapse[] =
    ".?!\"'`$;:,(){}[]<>%^*+=@~#/|\\ \r\n\t\x92\xA3\x80\xAC";
constexpr char kMessageContentType[] = "message/rfc822";
constexpr char kZipContentType[] = "application/x-zip-compressed";

bool IsZipFormat(const char* format) { return format != nullptr && strncasecmp(format, "zip", 3) == 0; }

CArchiveEmailListComponent* SessionList(CWebRequestContext& ctx) {
  if (ctx.session == nullptr) return nullptr;
  // The session keeps its components' names in lower case.
  return dynamic_cast<CArchiveEmailListComponent*>(ctx.session->FindComponent("wael"));
}

// The message as its download into a new temporary file of the folder (unlinked once
// open): the message as archived, or a ZIP file holding it; false when it could not be written.
bool WriteDownloadFile(const CStr& message, bool zipped, const char* entryName, const char* folder,
                       CFileSendTask& task) {
  CXStr path;
  if (!MakeTempFileNameStr(path, folder)) return false;
  bool written = false;
  if (zipped) {
    // The archive is made afresh under the name just reserved.
    FsRemoveFile(path.GetTextOrEmpty());
    CZipArchive zip;
    if (zip.Open(path.GetTextOrEmpty(), kZipOpenCreate) == 0 && zip.BeginEntry(entryName) == 0) {
      written = zip.WriteEntryData(message) == 0;
      written = zip.EndEntry() == 0 && written;
    }
    written = zip.Close() == 1 && written;
  } else {
    written = WriteFileData(path.GetTextOrEmpty(), message.GetLength(), message.GetTextOrEmpty(), "wb", 1, 0) ==
              message.GetLength();
  }
  const bool opened = written && task.OpenFile(path.GetTextOrEmpty());
  FsRemoveFile(path.GetTextOrEmpty());
  return opened;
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
  if (server != nullptr) {
    SetLoginTemplate(server->GetTemplate(kWebUILoginTemplate, log));
    pageTemplate = server->GetTemplate(kArchiveWebPageTemplate, log);
    listTemplate = server->GetTemplate(kArchiveWebListTemplate, log);
    viewerTemplate = server->GetTemplate(kArchiveWebViewerTemplate, log);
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
  CWebUIArea::OnSessionDeleted(session);
}

bool CArchiveWebArea::AcceptsUser(CUserAccount* user) {
  return enabled != 0 && user != nullptr && user->GetFieldBool(kArchiveReviewField);
}

int32_t CArchiveWebArea::HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr&, CStr& body) {
  CountAccess();
  // A page opened afresh (a link, the address bar, a login) starts at the list: only the
  // page's own form goes on to a mail.
  if (!IsSessionPost(ctx)) ShowListOnly(ctx);
  if (AcceptsUser(ctx.GetCurrentUser()) && StartSearch(ctx)) return 200;
  return RenderPage(ctx, body);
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

bool CArchiveWebArea::StartSearch(CWebRequestContext& ctx) {
  // The list as the page's walk would find it: made (with this request's posted state)
  // when the session has none yet.
  auto* list = dynamic_cast<CArchiveEmailListComponent*>(FindComponent(ctx, kArchiveListKey));
  CUserAccount* user = ctx.GetCurrentUser();
  CStr url;
  CStr conditions;
  if (list == nullptr || user == nullptr || !list->WantsSearch() || !PrepareQuery(list->query, user, url, conditions)) {
    return false;
  }
  CHTTPProxyTask::Wake wake;
  if (CServiceApplication* application = archiver != nullptr ? archiver->GetOwner() : nullptr) {
    wake = [application] { application->GetLoopWakeup().Wake(); };
  }
  auto task = std::make_unique<CHTTPProxyTask>(SearchWork(url), nullptr, std::move(wake));
  if (!task->Start()) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "No thread for the archive search '%s'", conditions.GetTextOrEmpty());
    }
    return false;
  }
  auto pending = std::make_shared<ArchivePendingPage>();
  pending->area = this;
  pending->session = ctx.session;
  std::erase_if(pendingPages, [](const std::weak_ptr<ArchivePendingPage>& held) { return held.expired(); });
  pendingPages.push_back(pending);
  ctx.deferredPage = std::make_unique<CArchivePageWait>(std::move(pending), ctx.request, ctx.responseHeaders,
                                                        conditions, std::move(task));
  return true;
}

void CArchiveWebArea::AnswerSearch(CWebSession* session, CHTTPRequest& request, const CStr& headers,
                                   const CStr& conditions, int32_t result, CStr& reply, CSendBuffer& out) {
  if (archiver != nullptr) archiver->ReportArchiveQuery(conditions.GetTextOrEmpty(), result, result == 0, reply);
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
  if (list != nullptr && result == 0) list->TakeSearchReply(reply);
  CStr body;
  const int32_t status = RenderPage(ctx, body);
  CStr contentType;
  contentType.Format("%s; charset=%s", CMimeTypeTable::TypeForExtension("htm"), GetCharsetName());
  WritePageHead(out, &request, status, body.GetLength(), contentType.GetTextOrEmpty(), lines.GetTextOrEmpty());
  out.AppendCStr(body);
}

CWebComponent* CArchiveWebArea::CreateComponent(CWebSession* session, const char* key) {
  if (session == nullptr || session->GetUser() == nullptr || key == nullptr) return nullptr;
  if (strncasecmp(key, kArchiveListKey, 4) == 0) return new CArchiveEmailListComponent(this, listTemplate);
  if (strncasecmp(key, kArchiveViewKey, 4) == 0) {
    return new CArchiveEmailViewComponent(this, viewerTemplate);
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
  return [target = std::string(url.GetTextOrEmpty())](CStr& reply) -> int32_t {
    int32_t status = 0;
    if (FetchArchiveQuery(target.c_str(), reply, status) == 1) return 0;
    reply.Empty();
    return status != 0 ? status : -1;
  };
}

int32_t CArchiveWebArea::FetchEmail(const char* reference, ArchivedEmail& email) {
  return archiver != nullptr ? archiver->FetchArchived(reference, email) : 0;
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
    ArchivedEmail email;
    if (FetchEmail(reference, email) != 1) continue;
    if (address != nullptr) {
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelGeneral, "User '%s' forwards archived email '%s' to '%s'",
                    user->GetName(), reference, address);
      }
      Forward(reference, email, address);
    } else {
      Resend(reference, email, user->GetName());
    }
  }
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

bool CArchiveWebArea::CacheRecord(CWebRequestContext& ctx, CStr& prefix, const char* reference, CStr& name) {
  if (reference == nullptr || *reference == '\0' || !IsReferenceAllowed(ctx, reference)) return false;
  if (prefix.GetLength() == 0) MakeDownloadPrefix(ctx, prefix);
  if (prefix.GetLength() == 0) return false;
  name.AssignCString(prefix.GetTextOrEmpty());
  name.Append(reference);
  name.AppendChar('.');
  name.SanitizeFileName(true, true);
  if (std::unique_ptr<CEmail> cached = tempStore->FindEmail(name.GetTextOrEmpty())) {
    cached->ReleaseFile();
    return true;
  }
  ArchivedEmail fetched;
  if (FetchEmail(reference, fetched) != 1) return false;
  std::unique_ptr<CFileStream> item = tempStore->GetQueue().CreateItemFile(kQzmlEmailTypeWord, name.GetTextOrEmpty());
  if (item == nullptr) return false;
  if (WriteArchivedEmailRecord(fetched, *item, 0) != 1) {
    item->Delete();
    return false;
  }
  item->Close();
  item.reset();
  tempStore->GetQueue().AddCount(1);
  return true;
}

std::unique_ptr<CEmail> CArchiveWebArea::FindCached(CWebRequestContext& ctx, CStr& prefix, const char* reference) {
  CStr name;
  if (!CacheRecord(ctx, prefix, reference, name)) return nullptr;
  return tempStore->FindEmail(name.GetTextOrEmpty());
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
  std::unique_ptr<CEmail> email = FindCached(ctx, prefix, reference);
  const CFileTextSpan* raw = email != nullptr ? email->GetRawSource() : nullptr;
  if (raw == nullptr) return false;
  // The message as archived, not as it would leave the server (no Received or Message-ID
  // line of ours).
  std::unique_ptr<CStr> message = email->ReadRawRange(0, static_cast<int32_t>(email->GetRawLength()));
  if (message == nullptr) return false;
  const bool zipped = IsZipFormat(format);
  CStr fileName;
  MakeArchiveDownloadName(email->GetDecodedSubject(), fallback, format, fileName);
  CStr entryName(fileName.GetTextOrEmpty());
  if (zipped) {
    // The ZIP file holds the message under its own name.
    entryName.TruncateAtLastAnyOf(".");
    entryName.Append(".eml");
  }
  auto task = std::make_unique<CFileSendTask>();
  const bool ready = WriteDownloadFile(*message, zipped, entryName.GetTextOrEmpty(), tempFolder.GetTextOrEmpty(), *task);
  if (!ready) return false;
  const int64_t length = task->GetStatus().size;
  task->SetBytesToSend(length);
  CStr disposition("Content-Disposition: attachment; filename=\"");
  disposition.AppendCStr(fileName);
  disposition.Append("\"\r\n");
  WritePageHead(response, request, 200, length, zipped ? kZipContentType : kMessageContentType,
                disposition.GetTextOrEmpty());
  response.SetSource(std::move(task));
  return true;
}
