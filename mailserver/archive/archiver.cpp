// CArchiver: the archiver component's configuration, its e-mail process and the hand-over
// of archived files to the archive index service (see archiver.h).
#include "mailserver/archive/archiver.h"
#include "mailserver/archive/web/archive_web_area.h"
#include "shared/web/webui/web_ui_server.h"

#include <cstring>
#include <string>

#include "mailserver/app/archive_client/archive_jobs.h"
#include "mailserver/app/process_domain_list.h"
#include "mailserver/archive/archive_export_thread.h"
#include "mailserver/archive/archive_hand_over.h"
#include "mailserver/archive/import/mailbox_importer.h"
#include "mailserver/archive/import/pst_scan_importer.h"
#include "mailserver/archive/journal_report.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/threads/thread.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/stores/email_store.h"
#include "shared/web/client/http_client.h"

namespace {

constexpr char kInputFolderName[] = "input";
constexpr char kQueueFolderName[] = "queue";
constexpr char kResendSubjectDefault[] = "[Archived] ";
constexpr char kExportRootDefault[] = "./export/";

// archive root + name, with '/' between.
CStr FolderUnder(const CStr& root, const char* name) {
  CStr folder(root.GetTextOrEmpty());
  if (folder.GetLength() > 0 && folder.GetTextOrEmpty()[folder.GetLength() - 1] != '/') folder.AppendChar('/');
  folder.Append(name);
  return folder;
}

// The paths of the object files in a folder, in listing order.
void ListQueueFiles(const char* folder, CSZList& out) {
  CDirectoryScan scan(folder);
  scan.SetFlags(kScanFiles);
  scan.SetPattern("*.qzml");
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    out.Add(entry->GetPath());
    scan.RecycleFileEntry(&entry);
  }
}

}  // namespace

CArchiver::CArchiver()
    : CArchiveClient(kArchiverDisplayName, kArchiverKeyName),
      inputStore(std::make_unique<CEmailStore>(kArchiverInputStoreName, 0)),
      queueStore(std::make_unique<CEmailStore>(kArchiverQueueStoreName, 0)),
      handOver(std::make_unique<CArchiveHandOver>(*this)) {
  // The processor runs the archiver on e-mails made inside the system too.
  directPath = 1;
  resendSubjectTag.AssignCString(kResendSubjectDefault);
  exportRoot.AssignCString(kExportRootDefault);
}

CArchiver::~CArchiver() {
  // The importers' threads and the hand-over reach the stores and locks until they have
  // ended; the importers hand files to the hand-over.
  mailboxImporter.reset();
  pstScanImporter.reset();
  StopHandOver();
  CSingleLock guard(&storeLock, 1);
  exporter.reset();
}

std::unique_ptr<CLogFile> CArchiver::CreateLog() {
  // The export thread and the admin verbs' background tasks write to this log too.
  return std::make_unique<CLockedLogFile>(GetDisplayName(), false, true);
}

CEmailStore* CArchiver::GetStore(int32_t index) {
  if (index == 0) return inputStore.get();
  if (index == 1) return queueStore.get();
  return nullptr;
}

int64_t CArchiver::ReportMemory(CStr& items) { return CEmailProcess::ReportMemory(items); }

// --- Configuration ----------------------------------------------------------------------

int32_t CArchiver::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  int32_t result = 0;
  {
    CSingleLock stores(&storeLock, 1);
    CSingleLock lists(&restrictionLock, 1);
    result = ConfigureLocked(configuration, schemaRoot, section);
  }
  // Started outside the archiver's locks: a running hand-over step takes them while it
  // holds its thread's step lock, which starting and stopping take as well.
  if (!handOverStarted) handOverStarted = handOver->Start(nullptr, 0) != 0;
  ConfigureImporters(configuration, schemaRoot);
  ConfigureWebArea(configuration, schemaRoot);
  return result;
}

void CArchiver::ConfigureWebArea(CConfig& configuration, CXMLNode* schemaRoot) {
  int32_t enabled = 0;
  configuration.GetBool(schemaRoot, "archiver:webuienable", enabled, nullptr, -1, -1);
  if (webInterface == nullptr) return;
  if (webArea == nullptr && enabled != 0) {
    auto area = std::make_unique<CArchiveWebArea>(webInterface, kArchiveWebAreaName, kArchiveWebTempFolder, GetLog());
    area->SetArchiver(this);
    area->CreateStaticAreas();
    webArea = static_cast<CArchiveWebArea*>(webInterface->RegisterArea(std::move(area)));
  }
  if (webArea != nullptr) webArea->enabled = enabled;
}

int32_t CArchiver::ConfigureLocked(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  if (CLogFile* log = GetLog()) {
    LogSettings settings;
    settings.level = log->level;
    ReadLogSettings(configuration, schemaRoot, kArchiverKeyName, settings, nullptr);
    log->Configure(settings);
  }
  LogLine(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetDisplayName());
  const int32_t result = CArchiveClient::Configure(configuration, schemaRoot, section != nullptr ? section : kArchiverKeyName);
  OpenStores();
  flushPauseMs = (niceLevel > 1 ? niceLevel - 1 : 0) * 50 / 100;
  RequeueForIndex();
  const CStr statPath = FolderUnder(archiveRoot, kArchiverStatFile);
  statFileTime = FileExists(statPath.GetTextOrEmpty()) ? GetFileModifiedTime(statPath.GetTextOrEmpty()) : 0;
  restrictions.Load(configuration, schemaRoot, GetLog());
  ReadSwitches(configuration, schemaRoot);
  handOver->SetEndpoint(endpoint);
  handOver->SetClientKey(GetClientKey());
  handOver->SetServiceSettings(pendingSettings);
  // E-mails copied into Input when the program ended before their flush go on now, not
  // only with the next e-mail archived.
  handOver->RequestFlush();
  return result;
}

void CArchiver::OpenStores() {
  const CStr input = FolderUnder(archiveRoot, kInputFolderName);
  const CStr queue = FolderUnder(archiveRoot, kQueueFolderName);
  inputStore->SetNameAndFolder(kArchiverInputStoreName, input.GetTextOrEmpty(), 0, -1);
  queueStore->SetNameAndFolder(kArchiverQueueStoreName, queue.GetTextOrEmpty(), 0, -1);
  inputStore->Open();
  queueStore->Open();
  // Files leave the Queue folder when the service takes them: count them afresh.
  queueStore->GetQueue().Invalidate();
}

void CArchiver::ReadSwitches(CConfig& configuration, CXMLNode* schemaRoot) {
  configuration.GetBool(schemaRoot, "archiver:enablesmtp", smtpArchiving, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:enablesmtpinbound", smtpInbound, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:enablesmtpoutbound", smtpOutbound, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:enablesmtpinternal", smtpInternal, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:blackholesmtp", deleteAfterArchiving, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:resendexternal", resendExternal, nullptr, -1, -1);
  CStr tag(kResendSubjectDefault);
  configuration.GetString(schemaRoot, "archiver:resendsubject", tag, nullptr, -1, -1);
  if (tag.GetLength() == 0 || tag.GetTextOrEmpty()[tag.GetLength() - 1] != ' ') tag.AppendChar(' ');
  resendSubjectTag.TakeBuffer(tag);
  CXStr root(kExportRootDefault);
  configuration.GetStringBuf(schemaRoot, "archiver:exportroot", root, nullptr, -1, -1);
  if (root.GetLength() == 0) root = CXStr(kExportRootDefault);
  EnsureTrailingBackslash(root);
  exportRoot.AssignCString(root.GetTextOrEmpty());
}

void CArchiver::Stop() {
  StopImporters();
  {
    CSingleLock guard(&storeLock, 1);
    if (exporter != nullptr) exporter->RequestStop();
  }
  StopHandOver();
  CArchiveClient::Stop();
}

void CArchiver::StopHandOver() {
  // A request under way ends here; its files stay in the Queue folder for the next start.
  handOver->RequestStop();
  handOver->Wake();
  handOver->Stop();
}

void CArchiver::SetWriterPool(CStoreWriterPool* pool) { inputStore->SetWriterPool(pool); }

// --- The e-mail process ------------------------------------------------------------------

CEmail* CArchiver::Process(CEmailStore* store, CEmail* email) {
  if (smtpArchiving == 0 || email == nullptr) return email;
  CEmail* archived = email;
  std::unique_ptr<CEmail> unwrapped;
  if (IsJournalReport(*email) && UnwrapJournalReport(store, *email, unwrapped) == 1) archived = unwrapped.get();
  const bool archive = ShouldArchive(*archived, true);
  if (archive && !ArchiveEmail(*archived, *email)) {
    // Without its copy the e-mail does not go on: it waits in the In store and is
    // archived once the copy can be written.
    copyRetryTime = ReadSystemClock() + kArchiverCopyRetrySeconds;
    if (unwrapped != nullptr && store != nullptr) store->Delete(unwrapped.get());
    DeferEmail();
    return email;
  }
  // An e-mail is deleted after archiving only once the Input store holds its copy.
  if (archive && deleteAfterArchiving != 0) {
    LogLine(kLogKindMessage, kLogLevelDebug, "SMTP: Deleting archived email '%s' (%s)", archived->GetDecodedSubject(),
            archived->GetId());
    if (unwrapped != nullptr && store != nullptr) store->Delete(unwrapped.get());
    if (store != nullptr) store->Delete(email);
    delete email;
    return nullptr;
  }
  if (unwrapped != nullptr && store != nullptr) store->Delete(unwrapped.get());
  return email;
}

int32_t CArchiver::IsReadyFor(CEmail& email) {
  if (smtpArchiving == 0 || ReadSystemClock() >= copyRetryTime) return 1;
  // While copies cannot be written only the e-mails that would be copied wait; the rest
  // go on at once. A journal report is judged by the message it carries, which only
  // Process unwraps, so it waits too.
  return IsJournalReport(email) || ShouldArchive(email, false) ? 0 : 1;
}

bool CArchiver::ShouldArchive(CEmail& email, bool logSkips) {
  const int32_t direction = email.ClassifyDirection(GetLocalDomains(), false);
  const bool wanted = (smtpInbound != 0 && (direction & kEmailInbound) != 0) ||
                      (smtpOutbound != 0 && (direction & kEmailOutbound) != 0) ||
                      (smtpInternal != 0 && (direction & kEmailInternal) != 0);
  if (!wanted) return false;
  if (!IsEmailIncluded(email)) {
    if (!logSkips) return false;
    const char* subject = email.GetSubject();
    LogLine(kLogKindMessage, kLogLevelDebug, "SMTP: Email '%s' <%s> didn't meet archiving restriction criteria, skipping",
        subject != nullptr ? subject : "", email.GetId());
    return false;
  }
  WriteStatFileOnce();
  const char* systemType = email.GetProperty(kSystemTypeProperty);
  if (systemType != nullptr && *systemType != '\0') return false;
  const char* why = nullptr;
  if (email.IsBounce(1) != 0) {
    why = "Non delivery report not archived '%s' (%s)";
  } else if (email.IsAutoReplySubject() != 0) {
    why = "Out of office email reply not archived '%s' (%s)";
  } else if (email.IsVerificationRequest() != 0) {
    why = "Sender verification email not archived '%s' (%s)";
  }
  if (why != nullptr) {
    if (logSkips) LogLine(kLogKindMessage, kLogLevelDebug, why, email.GetDecodedSubject(), email.GetId());
    return false;
  }
  return true;
}

void CArchiver::WriteStatFileOnce() {
  if (statFileTime != 0) return;
  statFileTime = ReadSystemClock();
  const CStr path = FolderUnder(archiveRoot, kArchiverStatFile);
  WriteFileData(path.GetTextOrEmpty(), static_cast<int32_t>(std::strlen(kArchiverStatFileText)), kArchiverStatFileText,
                "wb", 1, 0);
}

bool CArchiver::ArchiveEmail(CEmail& email, CEmail& passedOn) {
  // No archive definitions exist, so no bit is ever set.
  email.SetProperty(kArchiveBitsProperty, "0");
  email.SetModified(1);
  CStr subject(email.GetDecodedSubject());
  if (subject.GetData() != nullptr) MemReplaceAnyOf(subject.GetLength(), subject.GetData(), "\r\n\t", ' ');
  CLogFile* log = GetLog();
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    const int32_t direction = email.ClassifyDirection(GetLocalDomains(), false);
    const char* format = (direction & kEmailInbound) != 0    ? "SMTP: Archiving inbound email '%s' (%s)"
                         : (direction & kEmailOutbound) != 0 ? "SMTP: Archiving outbound email '%s' (%s)"
                                                             : "SMTP: Archiving email '%s' (%s)";
    log->Printf(kLogKindMessage, kLogLevelDebug, format, subject.GetTextOrEmpty(), email.GetId());
  } else {
    LogLine(kLogKindMessage, kLogLevelVerbose, "SMTP: Archiving email '%s'", subject.GetTextOrEmpty());
  }
  // The copy's commit runs on the writer pool. An e-mail deleted after archiving has no
  // later move to order behind the copy: its copy is completed here, so that it is
  // deleted only once the copy is whole.
  std::shared_ptr<CStoreCommitTicket> copied;
  if (inputStore->AddEmail(&email, deleteAfterArchiving != 0 ? nullptr : &copied) != 0) {
    LogLine(kLogKindError, kLogLevelGeneral, "SMTP: Couldn't archive email '%s' (%s)", subject.GetTextOrEmpty(),
        email.GetId());
    return false;
  }
  // The e-mail's own file still holds its state before the pipeline's changes: its next
  // move writes it anew (on the pool too), after the copy.
  email.SetStored(0);
  email.SetModified(1);
  if (copied != nullptr) {
    passedOn.SetPrecedingCommit(copied);
    handOver->NoteArchived(std::move(copied), email.GetId(), subject.GetTextOrEmpty());
  } else {
    handOver->RequestFlush();
  }
  return true;
}

bool CArchiver::IsEmailIncluded(CEmail& email) {
  CSZList recipients;
  for (int32_t index = 0; index < email.GetRecipientCount(); index++) recipients.Add(email.GetRecipient(index));
  CSingleLock guard(&restrictionLock, 1);
  return restrictions.IsEmailIncluded(email.GetSize(), email.GetSenderAddress(), recipients,
                                      email.GetDecodedSubject());
}

bool CArchiver::IsMailboxIncluded(const char* mailbox) {
  CSingleLock guard(&restrictionLock, 1);
  return restrictions.IsMailboxIncluded(mailbox);
}

void CArchiver::CopyRestrictionLists(CImportRestrictionLists& out) {
  CSingleLock guard(&restrictionLock, 1);
  out.folderInclude = restrictions.CopyLines(CArchiveRestrictions::kFoldersInclude);
  out.folderExclude = restrictions.CopyLines(CArchiveRestrictions::kFoldersExclude);
  out.subjectInclude = restrictions.CopyLines(CArchiveRestrictions::kSubjectInclude);
  out.subjectExclude = restrictions.CopyLines(CArchiveRestrictions::kSubjectExclude);
  out.sizeMinimumKB = restrictions.sizeMinimum;
  out.sizeMaximumKB = restrictions.sizeMaximum;
}

bool CArchiver::IsFolderIncluded(const char* folder) {
  CSingleLock guard(&restrictionLock, 1);
  return restrictions.IsFolderIncluded(folder);
}

// --- Hand-over to the archive index service ----------------------------------------------

int32_t CArchiver::QueueBatch(const CSZList& paths) {
  if (paths.GetCount() == 0) return 0;
  const size_t taken = handOver->Hand(paths);
  queueStore->GetQueue().AddCount(-paths.GetCount());
  return taken > 0 ? 1 : 0;
}

int32_t CArchiver::MoveInputBatch(CThread* thread, CSZList& paths) {
  // One walk of the Input store at a time; each move under the store lock, each pause
  // without it.
  std::lock_guard<std::mutex> walk(flushLock);
  int32_t walked = 0;
  while (walked < kArchiverFlushBatch && (thread == nullptr || thread->IsStopRequested() == 0)) {
    {
      CSingleLock guard(&storeLock, 1);
      std::unique_ptr<CEmail> email = walked == 0 ? inputStore->GetFirstEmail() : inputStore->GetNextEmail();
      if (email == nullptr) break;
      walked++;
      if (inputStore->MoveTo(email.get(), queueStore.get(), 0) == 0) {
        CXStr path;
        if (queueStore->GetQueue().BuildFileName(path, email->GetId(), false)) paths.Add(path.GetTextOrEmpty());
        email->ReleaseFile();
      }
    }
    if (flushPauseMs > 0) SleepMs(flushPauseMs);
  }
  return walked;
}

int32_t CArchiver::FlushInputStore(CThread* thread) {
  CSZList paths;
  MoveInputBatch(thread, paths);
  return QueueBatch(paths);
}

void CArchiver::ListQueueFolder(CSZList& out) {
  CSingleLock guard(&storeLock, 1);
  ListQueueFiles(queueStore->GetQueue().GetFolder(), out);
}

void CArchiver::RequeueForIndex() { handOver->RequestRescan(); }

void CArchiver::PostHandOverReply(const ArchiveReplyState& reply) {
  httpClient->Post([this, reply] { ApplyReplyState(reply); });
}

void CArchiver::PostHandOverTaken(int64_t count) {
  httpClient->Post([this, count] {
    LogLine(kLogKindMessage, kLogLevelGeneral, "Added %ld to index queue", static_cast<long>(count));
    if (archivedCounter != nullptr) archivedCounter->Add(count);
  });
}

void CArchiver::PostServiceSettingsTaken(const std::string& newDataFolder, int32_t newNice) {
  httpClient->Post([this, newDataFolder, newNice] {
    TakeServiceSettings(newDataFolder.c_str(), newNice);
    LogLine(kLogKindMessage, kLogLevelDebug, "Kovra took its settings (nice %ld)", static_cast<long>(newNice));
  });
}

int32_t CArchiver::IsReadyForImport() {
  if (storeReady != 0) {
    CSingleLock guard(&storeLock, 1);
    CSZList files;
    ListQueueFiles(queueStore->GetQueue().GetFolder(), files);
    const bool ready = files.GetCount() < kArchiverQueueFolderLimit && queueLength < kArchiverServiceQueueLimit &&
                       (diskSpace < 0 || diskSpace > kArchiverMinimumDiskSpaceKB);
    if (ready) return 1;
  }
  AskForStatus();
  return 0;
}

void CArchiver::AskForStatus() {
  if (ReadSystemClock() - lastStatusTime <= kArchiverStatusInterval) return;
  CStr url("http://");
  {
    // An import thread asks: a reconfiguration rewrites the endpoint under the store lock.
    CSingleLock guard(&storeLock, 1);
    url.AppendCStr(endpoint.local != 0 ? CStr(kArchiveLoopbackHost) : endpoint.host);
    url.AppendChar(':');
    url.AppendInt(endpoint.indexPort);
  }
  url.Append("/?action=getstatistics");
  httpClient->Submit(new CArchiveStatusJob(this, url.GetTextOrEmpty()));
  LogLine(kLogKindMessage, kLogLevelDebug, "Getting Kovra status");
}

int32_t CArchiver::MoveToInputStore(const char* path, int32_t copy) {
  if (path == nullptr || *path == '\0') return 0;
  CStr target(inputStore->GetQueue().GetFolder());
  if (target.GetLength() > 0 && target.GetTextOrEmpty()[target.GetLength() - 1] != '/') target.AppendChar('/');
  const char* slash = std::strrchr(path, '/');
  target.Append(slash != nullptr ? slash + 1 : path);
  CSingleLock guard(&storeLock, 1);
  const bool done = copy != 0 ? CopyFileWithOptions(path, target.GetTextOrEmpty(), nullptr, false, false, true, 0)
                              : MoveFileReplacing(path, target.GetTextOrEmpty());
  if (done) inputStore->GetQueue().Invalidate();
  return done ? 1 : 0;
}
