// CMDaemonImporter: MDaemon mail folders (see mdaemon_importer.h).
#include "mailserver/archive/import/mdaemon_importer.h"

#include <strings.h>

#include <cstring>

#include "shared/base/files/directory_scan.h"


// Finds MDaemon mailboxes by walking a directory tree depth first and imports their .msg files.
// Each folder registers itself after its entries were read, so sub-folders are added before their
// parent; success anywhere below is passed up even when the folder itself is no mailbox.
int32_t CMDaemonImporter::ExamineDirectory(CDirectoryScan& scan) {
  int32_t result = kImportMailboxesNone;
  CStr candidate;
  bool holdsMessages = false;
  scan.SetFlags(kScanFiles | kScanFolders);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    if (entry->GetKind() == kItemKindFolder) {
      if (ExamineDirectory(*static_cast<CDirectoryScan*>(entry)) == 0) result = 0;
    } else if (candidate.GetLength() == 0 && strcasestr(entry->GetPath(), ".mrk") != nullptr) {
      candidate.AssignCString(scan.GetPath());
    } else if (candidate.GetLength() > 0 && strcasestr(entry->GetPath(), ".msg") != nullptr) {
      holdsMessages = true;
    }
    scan.RecycleEntry(&entry);
  }
  scan.Close();
  if (candidate.GetLength() == 0 || !holdsMessages) return result;
  AddMailbox(candidate.GetTextOrEmpty());
  return 0;
}

// "Work.IMAP/Old.IMAP" becomes "Work/Old"; the 5 is the length of ".IMAP".
void CMDaemonImporter::NormaliseFolderName(CStr& folder) { folder.RemoveAllNoCase(5, ".IMAP"); }

int32_t CMDaemonImporter::ImportFile(int32_t& counter, const char* path) {
  if (strcasestr(path, ".msg") == nullptr) return 0;
  CStr sender;
  CStr recipients;
  bool headerEnded = false;
  return CopyMessageFile(path, counter, sender, recipients, [&](const char* chunk, int32_t length) {
    // Runs for each chunk of the copy. The flag and both addresses outlive a chunk, so a value
    // found earlier is kept and searching stops once both are known or the header is over.
    if (headerEnded || (sender.GetLength() > 0 && recipients.GetLength() > 0)) return;
    const int32_t header = ChunkHeaderLength(chunk, length, headerEnded);
    if (sender.GetLength() == 0) sender = FindChunkHeader(chunk, header, "X-Actual-From:");
    if (recipients.GetLength() == 0) {
      // Order is preference: with both "X-MDRcpt-To:" and "X-Rcpt-To:" in the chunk's header, the
      // former wins.
      for (const char* name : {"X-MDaemon-Deliver-To:", "X-MDRcpt-To:", "X-Rcpt-To:"}) {
        recipients = FindChunkHeader(chunk, header, name);
        if (recipients.GetLength() > 0) break;
      }
    }
  });
}
