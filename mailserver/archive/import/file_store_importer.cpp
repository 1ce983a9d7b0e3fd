// CFileStoreImporter: mailboxes below the mail directories and the generic folder walk
// (see file_store_importer.h).
#include "mailserver/archive/import/file_store_importer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mailserver/archive/import/import_target.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"

CFileStoreImporter::CFileStoreImporter(const char* name) : CMailboxImporter(name) {}

// Stop runs in the destructor body, while mailDirectories, importing and walkedFolders still
// exist; members are destroyed only after the body ends.
CFileStoreImporter::~CFileStoreImporter() { Stop(); }

// Takes the list over by move: the caller's pointer is null afterwards and an earlier list is
// freed. The inner block releases objectLock before ConfigureStore is called.
void CFileStoreImporter::SetDirectories(const char* name, std::unique_ptr<CSZList>& directories, int32_t option) {
  {
    CSingleLock guard(&objectLock, 1);
    mailDirectories = std::move(directories);
  }
  ConfigureStore(name, name, option);
}

// Works on a copy of the list, so that the directory scans run without objectLock. A layout's
// ExamineDirectory may take that lock itself, as CHMailImporter's does. No list at all answers 0,
// an empty one kImportNoDirectories.
int32_t CFileStoreImporter::FindMailboxes() {
  CSZList directories;
  {
    CSingleLock guard(&objectLock, 1);
    if (mailDirectories == nullptr) return 0;
    directories.AddAll(mailDirectories.get());
  }
  if (directories.GetCount() == 0) return kImportNoDirectories;
  int32_t result = kImportNoDirectories;
  for (int32_t index = 0; index < directories.GetCount(); index++) {
    const char* directory = directories.GetAt(index);
    // A missing directory is logged and skipped and leaves result as it was, so one unreachable
    // path does not keep the others from being examined.
    if (directory == nullptr || !IsDirectoryPath(directory)) {
      Log(kLogKindWarning, kLogLevelCritical, "Mail directory '%s' does not exist or is inaccessible at this time",
          directory != nullptr ? directory : "");
      continue;
    }
    CDirectoryScan scan(directory);
    result = ExamineDirectory(scan);
  }
  return result;
}

int32_t CFileStoreImporter::ImportMailbox(TimeValue since, TimeValue until, CMailboxState& mailboxState) {
  const char* mailbox = mailboxState.GetMailboxName();
  if (*mailbox == '\0') return kImportNoMailboxName;
  if (!IsDirectoryPath(mailbox)) return kImportMailboxMissing;
  int32_t counter = 0;
  // Must be set before the walk: MailboxFolderName cuts this mailbox's path off, and
  // CopyMessageFile answers kImportStoreFull when it is null. It points to the caller's object,
  // hence the reset right after the walk.
  importing = &mailboxState;
  // Folder names are relative to the mailbox, so an entry left from another mailbox would give its
  // times to a folder of the same name here.
  walkedFolders.clear();
  const TimeValue began = ReadSystemClock();
  CDirectoryScan scan(mailbox);
  const int32_t result = ImportFolder(since, until, counter, mailboxState, scan);
  importing = nullptr;
  walkedFolders.clear();
  // Done: everything up to the import's start was seen (what came during it is taken
  // next time). Cut short by a full store: the progress stays where it was, so that the
  // next pass goes on from there instead of from the very beginning.
  if (result == 1) {
    mailboxState.lastImportTime = began;
  } else if (result != kImportStoreFull) {
    mailboxState.lastImportTime = 0;
  }
  // counter holds the items made in the whole mailbox, not in one folder; the flush is asked for
  // once it reaches kImportBatch.
  if (counter > kImportBatch - 1 && owner != nullptr) owner->FlushInputStore(this);
  return result;
}

// EndFolderWalk overwrites the state's folder time during the import, so a name already walked
// answers from walkedFolders. With a stored time of 100 and a first walk that reached 500, the
// second folder of that name still starts from 100 and its files from 100 to 499 are not passed
// over.
TimeValue CFileStoreImporter::FolderSince(const char* folder, const CMailboxState& mailboxState) const {
  const auto walked = walkedFolders.find(folder);
  return walked != walkedFolders.end() ? walked->second.since : mailboxState.GetFolderTime(folder);
}

// With the mailbox "/mail/bob/", the path "/mail/bob/Sent/" gives "Sent/" and the mailbox folder
// itself gives an empty name. Outside an import nothing is cut off.
CStr CFileStoreImporter::MailboxFolderName(const char* scanPath) const {
  const char* mailbox = importing != nullptr ? importing->GetMailboxName() : "";
  const size_t length = std::strlen(mailbox);
  CStr folder(scanPath != nullptr ? scanPath : "");
  if (length > 0 && strncasecmp(folder.GetTextOrEmpty(), mailbox, length) == 0) {
    folder.AssignCString(folder.GetTextOrEmpty() + length);
  }
  return folder;
}

// On failure time and size keep the caller's values; CopyMessageFile relies on this and goes on
// with time 0.
bool CFileStoreImporter::FileTimeAndSize(const char* path, TimeValue& time, int64_t& size) {
  FileStatus status;
  if (StatPath(path, &status) != 0) return false;
  time = status.modifiedTime;
  size = status.size;
  return true;
}

// A folder turned down by AcceptFolder or CheckFolder imports nothing and answers -1, but its
// sub-folders are still walked. AcceptFolder sees the name before NormaliseFolderName, CheckFolder
// after it.
int32_t CFileStoreImporter::ImportFolder(TimeValue since, TimeValue until, int32_t& counter,
                                         CMailboxState& mailboxState, CDirectoryScan& scan) {
  CStr folder = MailboxFolderName(scan.GetPath());
  int32_t result = -1;
  if (AcceptFolder(folder.GetTextOrEmpty()) == 1) {
    // The mailbox's own folder has an empty name and keeps the caller's since; a named folder
    // starts from its own folder time.
    if (folder.GetLength() > 0) {
      NormaliseFolderName(folder);
      since = FolderSince(folder.GetTextOrEmpty(), mailboxState);
    }
    if (CheckFolder(folder.GetTextOrEmpty()) == 1) {
      Log(kLogKindMessage, kLogLevelFull, "%s: Iterating folder '%s'", GetObjectName(), folder.GetTextOrEmpty());
      // Read before the listing: a file that arrives while the folder is being listed is then not
      // older than the time stored for the folder, and the next walk takes it.
      const TimeValue walkStart = ReadSystemClock();
      std::vector<CImportCandidate> files;
      scan.SetFlags(kScanFiles);
      // The whole listing is taken, also on a stop request: the folder's progress must
      // not pass files that were never looked at.
      for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
        AddCandidate(files, entry->GetPath(), since, until, true);
        scan.RecycleFileEntry(&entry);
      }
      scan.Close();
      int32_t imported = 0;
      const TimeValue reached = ImportCandidates(files, counter, walkStart, imported, result);
      EndFolderWalk(folder.GetTextOrEmpty(), since, reached, imported, mailboxState, result);
    }
  }
  WalkSubFolders(since, until, counter, mailboxState, scan, result);
  return result;
}

// The window includes since and excludes until, and 0 leaves that side open: with since 100 and
// until 200, times 100 and 199 are taken and 200 is not. A file whose status cannot be read is
// left out.
bool CFileStoreImporter::AddCandidate(std::vector<CImportCandidate>& files, const char* path, TimeValue since,
                                      TimeValue until, bool needsContent) {
  TimeValue time = 0;
  int64_t size = 0;
  if (!FileTimeAndSize(path, time, size) || (until != 0 && time >= until) || (since != 0 && time < since) ||
      (needsContent && size <= 0)) {
    return false;
  }
  files.push_back(CImportCandidate{time, CStr(path)});
  return true;
}

TimeValue CFileStoreImporter::ImportCandidates(std::vector<CImportCandidate>& files, int32_t& counter,
                                               TimeValue walkStart, int32_t& imported, int32_t& result) {
  // Oldest first, so that the folder's progress can stop at the first message that was
  // not handed on and everything before it is known to be done.
  std::stable_sort(files.begin(), files.end(),
                   [](const CImportCandidate& a, const CImportCandidate& b) { return a.time < b.time; });
  int32_t batch = 0;
  for (const CImportCandidate& file : files) {
    // Checked before the import, so the time answered is that of a file not yet handed on. With
    // times 10, 20 and 30 and a stop before the second, the answer is 20; the next walk includes
    // time 20, so files sharing that time are repeated rather than lost.
    if (IsStopRequested() != 0) return file.time;
    result = ImportFile(counter, file.path.GetTextOrEmpty());
    if (result == kImportStoreFull) return file.time;
    // Every answer except kImportStoreFull counts as handed on, also the 0 for a file that could
    // not be opened, so such a file does not hold up the folder's progress.
    imported++;
    batch++;
    FlushBatch(batch);
    SleepUnlessStopped(EmailPause());
  }
  return walkStart;
}

void CFileStoreImporter::EndFolderWalk(const char* folder, TimeValue since, TimeValue reached, int32_t imported,
                                       CMailboxState& mailboxState, int32_t& result) {
  // Two message folders of one Maildir folder share a name: the name's time is the
  // lesser of what their walks reached, and both walks start from the time it had.
  auto walked = walkedFolders.find(folder);
  if (walked == walkedFolders.end()) {
    walked = walkedFolders.emplace(folder, CWalkedFolder{since, reached}).first;
  } else if (reached < walked->second.reached) {
    walked->second.reached = reached;
  }
  // Stored before the stop check, so that a stopped walk keeps what it reached. If two walks of
  // one name reach 300 and 500, 300 is stored, whichever came first.
  mailboxState.SetFolderTime(folder, walked->second.reached);
  if (IsStopRequested() != 0) return;
  // Turns the last file's answer, or the initial -1 of a folder without candidates, into 1, the
  // value on which ImportMailbox moves lastImportTime forward.
  if (result != kImportStoreFull) result = 1;
  if (imported == 0) return;
  Log(kLogKindMessage, kLogLevelFull, "%s: Imported %ld email", GetObjectName(), static_cast<long>(imported));
  SleepUnlessStopped(FolderPause());
}

void CFileStoreImporter::WalkSubFolders(TimeValue since, TimeValue until, int32_t& counter,
                                        CMailboxState& mailboxState, CDirectoryScan& scan, int32_t result) {
  scan.SetFlags(kScanFolders);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr && IsStopRequested() == 0 && result != kImportStoreFull;
       entry = scan.Next()) {
    // ImportFolder is virtual, so a layout's own walk applies at every depth. The scan was closed
    // after the file listing and is run again here for folders only.
    ImportFolder(since, until, counter, mailboxState, *static_cast<CDirectoryScan*>(entry));
    scan.RecycleEntry(&entry);
  }
  scan.Close();
}

int32_t CFileStoreImporter::CopyMessageFile(const char* path, int32_t& counter, CStr& sender, CStr& recipients,
                                            const std::function<void(const char*, int32_t)>& scanChunk) {
  FILE* file = OpenFileByCode(path, 0);
  if (file == nullptr) return 0;
  CMailboxState* mailboxState = importing;
  TimeValue time = 0;
  int64_t size = 0;
  FileTimeAndSize(path, time, size);
  CStr name;
  std::unique_ptr<CFileStream> writer;
  // Without a mailbox or an item the answer is kImportStoreFull, which makes ImportCandidates stop
  // at this file and keep its time for the next pass.
  if (mailboxState == nullptr || CreateImportItem(*mailboxState, time, counter, name, writer) != 0) {
    std::fclose(file);
    return kImportStoreFull;
  }
  counter++;
  // Allocated with the first message and kept for the later ones.
  if (readBuffer.empty()) readBuffer.resize(kImportBufferSize);
  size_t got = 0;
  while ((got = std::fread(readBuffer.data(), 1, readBuffer.size(), file)) > 0) {
    writer->Write(static_cast<int32_t>(got), readBuffer.data());
    scanChunk(readBuffer.data(), static_cast<int32_t>(got));
  }
  std::fclose(file);
  // sender and recipients are read only now, because scanChunk may fill them while the chunks are
  // being copied.
  return FinishImportedEmail(name.GetTextOrEmpty(), writer, mailboxState->GetMailboxName(), sender.GetTextOrEmpty(),
                             recipients.GetTextOrEmpty());
}
