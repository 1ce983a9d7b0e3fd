// CMaildirImporter: Maildir roots, folders and message files (see maildir_importer.h).
#include "mailserver/archive/import/maildir_importer.h"

#include <memory>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/threads/single_lock.h"

// Supplies the Maildir rules to the file store import: mailbox roots are found and registered,
// folders are accepted by the configured option, and each message file becomes an item of the
// import store. A message is copied into its item first, and only a complete copy is handed over
// with the envelope gathered on the way.
int32_t CMaildirImporter::ExamineDirectory(CDirectoryScan& scan) {
  CSZList roots;
  FindMaildirRoots(scan, roots);
  for (int32_t index = 0; index < roots.GetCount(); index++) AddMailbox(roots.GetAt(index));
  return roots.GetCount() > 0 ? 0 : kImportMailboxesNone;
}

int32_t CMaildirImporter::AcceptFolder(const char* folder) {
  int32_t option = 0;
  {
    // The option is copied under the lock, which is released before the folder is judged.
    CSingleLock guard(&objectLock, 1);
    option = sourceOption;
  }
  return IsMaildirMessageFolder(folder, option);
}

int32_t CMaildirImporter::ImportFile(int32_t& counter, const char* path) {
  CMailboxState* mailboxState = Importing();
  TimeValue time = 0;
  int64_t size = 0;
  if (mailboxState == nullptr || !FileTimeAndSize(path, time, size) || !IsPathReadable(path)) return 0;
  CStr name;
  std::unique_ptr<CFileStream> writer;
  // No item: the walk leaves the folder here, its progress kept before this file.
  if (CreateImportItem(*mailboxState, time, counter, name, writer) != 0) return kImportStoreFull;
  // Counted once the item exists, so a failed copy below still uses up its number.
  counter++;
  CStr sender;
  CStr recipients;
  if (CopyMaildirMessage(path, writer.get(), readBuffer, sender, recipients) != 0) {
    // The partial file is deleted and its writer closed before the store drops the item.
    writer->Delete();
    writer.reset();
    DiscardItem(name.GetTextOrEmpty());
    return 0;
  }
  return FinishImportedEmail(name.GetTextOrEmpty(), writer, mailboxState->GetMailboxName(), sender.GetTextOrEmpty(),
                             recipients.GetTextOrEmpty());
}
