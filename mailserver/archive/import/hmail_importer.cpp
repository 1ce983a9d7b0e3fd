// CHMailImporter: hMailServer account folders (see hmail_importer.h).
#include "mailserver/archive/import/hmail_importer.h"

#include <strings.h>

#include <cstring>

#include "shared/base/files/directory_scan.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"

namespace {

bool IsMessageFileName(const char* path) {
  // The length test keeps path + length - 4 from pointing before the start of a short path.
  const size_t length = std::strlen(path);
  return length >= 4 && (strcasecmp(path + length - 4, ".eml") == 0 || strcasecmp(path + length - 4, ".hma") == 0);
}

// Looser than IsMessageFileName: the extension may stand anywhere in the path. It serves to
// recognise mailboxes, not to choose the files to import.
bool ContainsMessageExtension(const char* path) {
  return strcasestr(path, ".eml") != nullptr || strcasestr(path, ".hma") != nullptr;
}

// The path cut at its last '/' (the separator removed).
CStr ParentOf(const CStr& path) {
  CStr parent(path.GetTextOrEmpty());
  parent.TruncateAtLastAnyOf("/");
  return parent;
}

// The last element of a path without a trailing '/'.
const char* LastElement(const CStr& path) {
  // The result points into the path's own buffer, so the CStr passed in must outlive its use.
  const char* slash = std::strrchr(path.GetTextOrEmpty(), '/');
  return slash != nullptr ? slash + 1 : path.GetTextOrEmpty();
}

}  // namespace

// Searches the tree depth first and answers 0 when a mailbox was found here or below. Each message
// folder of an account names the same mailbox: files in bob/4A and bob/4B both lead to bob/.
int32_t CHMailImporter::ExamineDirectory(CDirectoryScan& scan) {
  int32_t result = kImportMailboxesNone;
  CStr mailbox;
  scan.SetFlags(kScanFiles | kScanFolders);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    if (entry->GetKind() == kItemKindFolder) {
      if (ExamineDirectory(*static_cast<CDirectoryScan*>(entry)) == 0) result = 0;
    } else if (mailbox.GetLength() == 0 && ContainsMessageExtension(entry->GetPath())) {
      // "/hm/site.example/bob/4A/one.eml" gives "/hm/site.example/bob/". The first matching file
      // is enough, since its neighbours have the same grandparent.
      mailbox = ParentOf(ParentOf(CStr(entry->GetPath())));
      mailbox.AppendChar('/');
    }
    scan.RecycleEntry(&entry);
  }
  scan.Close();
  if (mailbox.GetLength() == 0) return result;
  CSZList directories;
  {
    CSingleLock guard(&objectLock, 1);
    if (mailDirectories != nullptr) directories.AddAll(mailDirectories.get());
  }
  for (int32_t index = 0; index < directories.GetCount(); index++) {
    CStr directory(directories.GetAt(index));
    // The mailbox name ends in '/', so the configured directory must too before they are compared.
    // A file "/hm/site.example/stray.eml" gives "/hm/", which equals the data folder "/hm" and is
    // not added.
    if (directory.LastChar() != '/') directory.AppendChar('/');
    if (std::strcmp(directory.GetTextOrEmpty(), mailbox.GetTextOrEmpty()) == 0) return result;
  }
  AddMailbox(mailbox.GetTextOrEmpty());
  return 0;
}

// Unlike the generic walk, takes the messages from the folders directly below the scan, not from
// the scan itself, and uses the folder name without NormaliseFolderName.
int32_t CHMailImporter::ImportFolder(TimeValue since, TimeValue until, int32_t& counter, CMailboxState& mailboxState,
                                     CDirectoryScan& scan) {
  const CStr folder = MailboxFolderName(scan.GetPath());
  if (folder.GetLength() > 0) since = FolderSince(folder.GetTextOrEmpty(), mailboxState);
  int32_t result = -1;
  if (CheckFolder(folder.GetTextOrEmpty()) == 1) {
    Log(kLogKindMessage, kLogLevelFull, "%s:     Iterating folder '%s'", GetObjectName(), folder.GetTextOrEmpty());
    const TimeValue walkStart = ReadSystemClock();
    std::vector<CImportCandidate> files;
    scan.SetFlags(kScanFolders);
    for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
      CDirectoryScan* sub = static_cast<CDirectoryScan*>(entry);
      sub->SetFlags(kScanFiles);
      for (CFileSystemItem* file = sub->First(); file != nullptr; file = sub->Next()) {
        // Empty files are candidates here too, as needsContent is false.
        if (IsMessageFileName(file->GetPath())) AddCandidate(files, file->GetPath(), since, until, false);
        sub->RecycleFileEntry(&file);
      }
      sub->Close();
      scan.RecycleEntry(&entry);
    }
    scan.Close();
    int32_t imported = 0;
    // The files of all message folders are gathered first and sorted as one list, because a single
    // folder time has to cover them all.
    const TimeValue reached = ImportCandidates(files, counter, walkStart, imported, result);
    EndFolderWalk(folder.GetTextOrEmpty(), since, reached, imported, mailboxState, result);
  }
  WalkSubFolders(since, until, counter, mailboxState, scan, result);
  return result;
}

int32_t CHMailImporter::ImportFile(int32_t& counter, const char* path) {
  // <data>/<domain>/<account>/<xx>/<file>: the account and its domain name the recipient.
  const CStr accountFolder = ParentOf(ParentOf(CStr(path)));
  const CStr domainFolder = ParentOf(accountFolder);
  CStr recipient(LastElement(accountFolder));
  recipient.AppendChar('@');
  recipient.Append(LastElement(domainFolder));
  CStr sender;
  bool headerEnded = false;
  return CopyMessageFile(path, counter, sender, recipient, [&](const char* chunk, int32_t length) {
    // headerEnded and sender outlive the single chunk: once either is set, later chunks are not
    // searched, so a "Return-Path:" quoted further on in the body does not become the sender.
    if (headerEnded || sender.GetLength() > 0) return;
    sender = FindChunkHeader(chunk, ChunkHeaderLength(chunk, length, headerEnded), "Return-Path:");
  });
}
