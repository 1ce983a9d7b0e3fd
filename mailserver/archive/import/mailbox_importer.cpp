// CMailboxImporter: the pass over the mailboxes, the import items and the hand-over of a
// finished e-mail to the archiver (see mailbox_importer.h).
#include "mailserver/archive/import/mailbox_importer.h"

#include <cstdarg>
#include <cstring>

#include "mailserver/archive/archiver.h"
#include "mailserver/archive/import/import_target.h"
#include "shared/base/ciphers/random_hex.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/stores/email_store.h"

namespace {

// Works through a list of source mailboxes on a thread of its own and turns each message into an
// item file meant for the archiver's Input store. SetUp has the mailboxes looked for and
// AddMailbox collects them; RunOnce then deals with one mailbox per call, currentIndex keeping the
// place between calls. For each message an importer calls CreateImportItem, fills the writer and
// calls FinishImportedEmail, or DiscardItem to give up. heldItems counts the items not yet handed
// over and limits how many may pile up. objectLock guards the settings, the mailbox list and that
// count.
constexpr char kDataRoot[] = "./data/";
constexpr char kArchiveRoot[] = "./archive/";
constexpr char kSmtpPrefix[] = "smtp:";
// Bytes of a mailbox name that never go into an item name.
constexpr unsigned char kItemNameUnsafeBytes[] = {0x2E, 0x3F, 0x21, 0x22, 0x27, 0x60, 0x92, 0xA3, 0x80, 0x24, 0x3B,
                                                  0x3A, 0x2C, 0x28, 0x29, 0x7B, 0x7D, 0x5B, 0x5D, 0x3C, 0x3E, 0xAC,
                                                  0x25, 0x5E, 0x2A, 0x2B, 0x3D, 0x40, 0x7E, 0x23, 0x2F, 0x7C, 0x5C};
constexpr int32_t kPassRestartDivisor = 10;
constexpr int32_t kFlushPauseMs = 100;

bool IsUnsafeItemByte(unsigned char byte) {
  for (unsigned char unsafe : kItemNameUnsafeBytes) {
    if (byte == unsafe) return true;
  }
  return false;
}

bool HasValue(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

CMailboxImporter::CMailboxImporter(const char* name)
    : CThread(name), objectName(name), importStore(std::make_unique<CEmailStore>(name, 0)) {
  startDelayMs = kImporterStartDelayMs;
}

// The derived destructors stop the thread too: by the time this one runs, their part of the object
// is gone, and the thread must no longer call its methods.
CMailboxImporter::~CMailboxImporter() { Stop(); }

void CMailboxImporter::Log(int32_t kind, int32_t level, const char* format, ...) {
  CLogFile* log = owner != nullptr ? owner->GetImportLog() : nullptr;
  if (log == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kind, level, format, arguments);
  va_end(arguments);
}

int32_t CMailboxImporter::OnInit() {
  SetUp();
  return 1;
}

int32_t CMailboxImporter::RunOnce() {
  int32_t visited = 0;
  return IterateMailboxesOnce(visited);
}

void CMailboxImporter::SetUp() {
  Log(kLogKindMessage, kLogLevelGeneral, "%s Setting up mailboxes", GetObjectName());
  const int32_t result = FindMailboxes();
  if (result == kImportMailboxesNone) {
    Log(kLogKindMessage, kLogLevelGeneral, "%s No mailboxes found", GetObjectName());
  } else if (result != 0) {
    Log(kLogKindMessage, kLogLevelGeneral, "%s Error looking for mailboxes", GetObjectName());
  } else {
    Log(kLogKindMessage, kLogLevelGeneral, "%s Iterating mailboxes", GetObjectName());
  }
}

void CMailboxImporter::SetStartTime(TimeValue time) {
  CSingleLock guard(&objectLock, 1);
  startTime = time;
}

TimeValue CMailboxImporter::GetStartTime() {
  CSingleLock guard(&objectLock, 1);
  return startTime;
}

int32_t CMailboxImporter::CheckFolder(const char* folder) {
  if (restrict == 0 || owner == nullptr || owner->IsFolderIncluded(folder)) return 1;
  Log(kLogKindMessage, kLogLevelDebug, "Folder '%s' didn't meet archiver folder restriction criteria",
      folder != nullptr ? folder : "");
  return 0;
}

int32_t CMailboxImporter::SetSchedule(int32_t continuousFlag, int32_t intervalMinutes, int32_t nicePercent) {
  CSingleLock guard(&objectLock, 1);
  continuous = continuousFlag;
  // Multiplied before it is divided, as whole-number division would turn any percentage below 100
  // into 0. At 50 each pause is half its constant, at 0 there is none.
  mailboxPauseMs = nicePercent * kImportMailboxPauseMs / 100;
  folderPauseMs = nicePercent * kImportFolderPauseMs / 100;
  emailPauseMs = nicePercent * kImportEmailPauseMs / 100;
  // Minutes to milliseconds: 5 gives 300000. The product is an int32_t, so the interval must not
  // exceed 35791 minutes.
  passIntervalMs = intervalMinutes * 60000;
  return 0;
}

int32_t CMailboxImporter::ConfigureStore(const char* dataName, const char* storeName, int32_t option) {
  CSingleLock guard(&objectLock, 1);
  sourceOption = option;
  dataFolder.Format("%s%s", kDataRoot, dataName != nullptr ? dataName : "");
  if (!IsDirectoryPath(dataFolder.GetTextOrEmpty())) {
    CreateDirectoryPath(dataFolder.GetTextOrEmpty(), kPrivateFolderMode);
    SleepUnlessStopped(50);
  }
  CStr storeFolder;
  storeFolder.Format("%s%s", kArchiveRoot, storeName != nullptr ? storeName : "");
  importStore->SetNameAndFolder(GetObjectName(), storeFolder.GetTextOrEmpty(), 0, -1);
  importStore->Open();
  // Items a crash left behind go over at the first configuration; later ones leave the
  // items to the importer's own thread, which may be finishing one right now.
  if (!storeConfigured) HandOverLeftItems();
  storeConfigured = true;
  // A start of 0 turns off the skip in IterateMailboxesOnce that compares it with lastImportTime,
  // until SetStartTime is called again.
  startTime = 0;
  skipLogged = 0;
  return 0;
}

// An item finished before the program ended and not yet handed over (a crash between the
// two steps) goes to the Input store now; items still being written were never
// published and left nothing behind.
void CMailboxImporter::HandOverLeftItems() {
  // Counted afresh from the files themselves: with three left and one refused by the archiver,
  // heldItems ends at 1. Both callers hold objectLock, as this method takes no lock.
  heldItems = 0;
  CDirectoryScan scan(importStore->GetQueue().GetFolder());
  scan.SetFlags(kScanFiles);
  scan.SetPattern("*.qzml");
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    if (owner == nullptr || owner->MoveToInputStore(entry->GetPath(), 0) == 0) heldItems++;
    scan.RecycleFileEntry(&entry);
  }
  scan.Close();
  importStore->GetQueue().Invalidate();
}

void CMailboxImporter::RetryLeftItems() {
  CSingleLock guard(&objectLock, 1);
  // Runs at the head of a step, before ImportMailbox opens new items, so the recount from 0 does
  // not lose one that is being written.
  if (heldItems > 0) HandOverLeftItems();
}

void CMailboxImporter::Reset() {
  CSingleLock guard(&objectLock, 1);
  // Before ConfigureStore has run the folder name is empty and nothing may be deleted.
  if (dataFolder.GetLength() > 0) DeleteFolderEntriesOlderThan(dataFolder.GetTextOrEmpty(), -1);
}

int32_t CMailboxImporter::LoadMailboxState(const char* mailbox, CMailboxState& mailboxState) {
  if (!HasValue(mailbox)) return -5;
  CSingleLock guard(&objectLock, 1);
  mailboxState.Load(dataFolder.GetTextOrEmpty(), mailbox);
  return 0;
}

void CMailboxImporter::AddMailbox(const char* path) {
  if (path == nullptr) return;
  CSingleLock guard(&objectLock, 1);
  // The same path found again, as when SetUp runs twice, is not listed twice; the comparison minds
  // case.
  if (mailboxes.Find(path, std::strcmp) < 0) mailboxes.Add(path);
}

int32_t CMailboxImporter::GetMailboxCount() {
  CSingleLock guard(&objectLock, 1);
  return mailboxes.GetCount();
}

int32_t CMailboxImporter::ContinuousFlag() {
  CSingleLock guard(&objectLock, 1);
  return continuous;
}

int32_t CMailboxImporter::MailboxPause() {
  CSingleLock guard(&objectLock, 1);
  return mailboxPauseMs;
}

int32_t CMailboxImporter::FolderPause() {
  CSingleLock guard(&objectLock, 1);
  return folderPauseMs;
}

int32_t CMailboxImporter::EmailPause() {
  CSingleLock guard(&objectLock, 1);
  return emailPauseMs;
}

int32_t CMailboxImporter::PassInterval() {
  CSingleLock guard(&objectLock, 1);
  return passIntervalMs;
}

// Each call that returns 1 moved a batch, so the loop ends at the first call that finds nothing,
// or on a stop. With 1000 items waiting at least two batches go.
void CMailboxImporter::FlushUntilEmpty(int32_t pauseMs) {
  while (owner != nullptr && IsStopRequested() == 0 && owner->FlushInputStore(this) == 1) SleepUnlessStopped(pauseMs);
}

void CMailboxImporter::FlushBatch(int32_t& batchCount) {
  if (batchCount < kImportBatch) return;
  if (owner != nullptr) owner->FlushInputStore(this);
  batchCount = 0;
}

// --- The pass -------------------------------------------------------------------------------

int32_t CMailboxImporter::IterateMailboxesOnce(int32_t& visited) {
  visited = 0;
  const TimeValue now = ReadSystemClock();
  // Old items are moved and the Input store flushed before the archiver is asked whether it is
  // ready, so that a backlog has a chance to clear even while no import is allowed.
  RetryLeftItems();
  FlushUntilEmpty(kFlushPauseMs);
  if (owner == nullptr || owner->IsReadyForImport() == 0) {
    SleepUnlessStopped(kImportNotReadyPauseMs);
    return 1;
  }
  CSZList list;
  {
    // The step works from its own list, so objectLock is not held during a long import.
    CSingleLock guard(&objectLock, 1);
    list.AddAll(&mailboxes);
  }
  if (list.GetCount() == 0) return 1;
  // With three mailboxes the index runs 0, 1, 2; at 3 a single round ends with 0, while a
  // continuous one starts over after a tenth of the interval, 6 minutes for one of 60.
  if (currentIndex >= list.GetCount()) {
    if (ContinuousFlag() == 0) return 0;
    currentIndex = 0;
    SleepUnlessStopped(PassInterval() / kPassRestartDivisor);
    return 1;
  }
  const char* mailbox = list.GetAt(currentIndex);
  if (!owner->IsMailboxIncluded(mailbox)) {
    if (skipLogged == 0) {
      Log(kLogKindMessage, kLogLevelDebug, "%s: Skipping mailbox '%s', does not meet mailbox restriction criteria",
          GetObjectName(), mailbox);
    }
    currentIndex++;
  } else if (LoadMailboxState(mailbox, state) != 0) {
    currentIndex++;
  } else {
    const TimeValue start = GetStartTime();
    // Times are in seconds, the interval in milliseconds. With 600000 ms, a stateFileTime 400
    // seconds back means skip, one 700 seconds back does not; 0 means no skip here.
    if (state.stateFileTime != 0 && PassInterval() / 1000 >= now - state.stateFileTime) {
      currentIndex++;
    } else if (state.lastImportTime != 0 && start != 0 && state.lastImportTime >= start) {
      // lastImportTime and start are the bounds given to ImportMailbox, so nothing lies between
      // them once the first has reached the second.
      currentIndex++;
      state.Save();
    } else {
      visited++;
      Log(kLogKindMessage, kLogLevelVerbose, "%s: Iterating mailbox '%s'", GetObjectName(), mailbox);
      // A result of 0 leaves the index alone, so the next step takes the same mailbox again.
      if (ImportMailbox(state.lastImportTime, start, state) != 0) currentIndex++;
      FlushUntilEmpty(kFlushPauseMs);
      state.Save();
    }
  }
  // After one round the skip messages stop, or a continuous importer would log them each round;
  // ConfigureStore turns them on again.
  if (currentIndex == list.GetCount()) skipLogged = 1;
  SleepUnlessStopped(MailboxPause());
  return 1;
}

// --- Items ----------------------------------------------------------------------------------

int32_t CMailboxImporter::CreateImportItem(CMailboxState& mailboxState, TimeValue time, int32_t counter, CStr& name,
                                           std::unique_ptr<CFileStream>& writer) {
  CSingleLock guard(&objectLock, 1);
  // Items the archiver refused count too, so a lasting refusal ends in kImportStoreFull instead of
  // an ever larger store.
  if (heldItems >= itemLimit) return kImportStoreFull;
  CStr mailbox;
  const char* mailboxName = mailboxState.GetMailboxName();
  mailbox.SetBytes(static_cast<int32_t>(strnlen(mailboxName, kImportItemNameMailboxLength)), mailboxName);
  for (int32_t index = 0; index < mailbox.GetLength(); index++) {
    if (IsUnsafeItemByte(static_cast<unsigned char>(mailbox.GetData()[index]))) mailbox.GetData()[index] = '_';
  }
  CStr random;
  if (!RandomHexText(4, random)) random.AssignCString("0");
  CXStr itemName;
  // Example: mailbox joe, time 255, random text 9c41d2e7 and counter 16 give joe_ff9c41d2e710.
  itemName.Format("%s_%llx%s%lx", mailbox.GetTextOrEmpty(), static_cast<unsigned long long>(time),
                  random.GetTextOrEmpty(), static_cast<unsigned long>(counter));
  MemReplaceAnyOf(itemName.GetLength(), itemName.GetData(), ".@':;,", '_');
  SanitiseFileNameBuf(itemName, true, true);
  writer = importStore->GetQueue().CreateItemFile(kQzmlEmailTypeWord, itemName.GetTextOrEmpty());
  if (writer == nullptr) return kImportStoreFull;
  heldItems++;
  // The cleaned name goes back, since DiscardItem and FinishImportedEmail find the file by it.
  name.AssignCString(itemName.GetTextOrEmpty());
  return 0;
}

void CMailboxImporter::DiscardItem(const char* name) {
  CSingleLock guard(&objectLock, 1);
  importStore->RemoveByName(name);
  heldItems--;
}

// 0 means the message is settled: handed over, filtered out or kept for a later hand-over.
// kImportStoreFull means its item has been removed and the message must be read again.
int32_t CMailboxImporter::FinishImportedEmail(const char* name, std::unique_ptr<CFileStream>& writer,
                                              const char* source, const char* sender, const char* recipients) {
  auto email = std::make_unique<CEmail>();
  email->SetId(name);
  // An item that could not be written whole is gone; the caller hears of it, so that the
  // message is taken again in a later pass.
  if (email->AttachWrittenStream(std::move(writer)) != 0) {
    DiscardItem(name);
    return kImportStoreFull;
  }
  if (HasValue(sender)) {
    email->SetSender(sender);
    CStr text(recipients != nullptr ? recipients : "");
    CSZList tokens;
    // Example: "smtp:A, B" yields A and B. The prefix is matched with case, and a token without an
    // address in it is passed over.
    text.TokenizeInto(tokens, ",\r\n", "\"'", false, false, false);
    for (int32_t index = 0; index < tokens.GetCount(); index++) {
      CStr token(tokens.GetAt(index));
      token.Trim();
      if (std::strncmp(token.GetTextOrEmpty(), kSmtpPrefix, sizeof kSmtpPrefix - 1) == 0) {
        token.AssignCString(token.GetTextOrEmpty() + sizeof kSmtpPrefix - 1);
      }
      CEmailAddress address(token.GetTextOrEmpty(), nullptr);
      const char* parsed = address.GetAddress();
      if (!HasValue(parsed)) continue;
      email->SetModified(1);
      email->AddRecipient(parsed);
    }
    email->SetHeader(kImportSourceHeader, source != nullptr ? source : "");
  }
  email->SetModified(1);
  if (email->WriteStoreFile() != 0) {
    email.reset();
    DiscardItem(name);
    return kImportStoreFull;
  }
  // Any of these three marks drops the mail; 0 tells the caller that it is done with.
  const char* systemType = email->GetProperty(kSystemTypeProperty);
  const char* archiverMade = email->FindHeaderValue(sizeof kArchiverHeader - 1, kArchiverHeader);
  const char* serverMade = email->FindHeaderValue(sizeof kAutoGeneratedHeader - 1, kAutoGeneratedHeader);
  if (HasValue(systemType) || HasValue(archiverMade) || HasValue(serverMade)) {
    email.reset();
    DiscardItem(name);
    return 0;
  }
  if (restrict != 0 && owner != nullptr && !owner->IsEmailIncluded(*email)) {
    Log(kLogKindMessage, kLogLevelDebug, "Email '%s' <%s> didn't meet archiving restriction criteria, skipping",
        email->GetDecodedSubject() != nullptr ? email->GetDecodedSubject() : "", email->GetId());
    email.reset();
    DiscardItem(name);
    return 0;
  }
  // The e-mail lets go of its file before the file is moved.
  email->ReleaseFile();
  email.reset();
  CXStr path;
  importStore->GetQueue().BuildFileName(path, name, false);
  if (owner == nullptr || owner->MoveToInputStore(path.GetTextOrEmpty(), 0) == 0) {
    // The finished item stays in the import store (and counts against its limit) until a
    // later pass step hands it over: the source's progress has moved past the message,
    // so removing it here would lose it for good.
    Log(kLogKindError, kLogLevelCritical, "%s could not queue email <%s>", GetObjectName(), path.GetTextOrEmpty());
    return 0;
  }
  // Lowered only after the move, so an item holds its place until it has left the import store.
  CSingleLock guard(&objectLock, 1);
  heldItems--;
  return 0;
}
