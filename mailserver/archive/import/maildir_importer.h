// CMaildirImporter ("MailDirImport"): imports mailboxes in the Maildir layout (Courier,
// Dovecot, SqWebMail ...): one file per message in the "cur" and "new" sub-folders of a
// mailbox folder, further folders as Maildir++ sub-folders whose names begin with ".".
//
// Interface: the layout operations of CFileStoreImporter, filled with the Maildir rules
//   of shared/stores/import/maildir_layout.h (roots, message folders, folder names, the
//   message copy).
#ifndef MAILSERVER_ARCHIVE_IMPORT_MAILDIR_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_MAILDIR_IMPORTER_H

#include "mailserver/archive/import/file_store_importer.h"
#include "shared/stores/import/maildir_layout.h"

inline constexpr char kMaildirImportName[] = "MailDirImport";
inline constexpr char kMaildirSourceName[] = "maildir";

class CMaildirImporter : public CFileStoreImporter {
 public:
  CMaildirImporter() : CFileStoreImporter(kMaildirImportName) {}
  ~CMaildirImporter() override { Stop(); }

  int32_t ExamineDirectory(CDirectoryScan& scan) override;
  int32_t ImportFile(int32_t& counter, const char* path) override;
  int32_t AcceptFolder(const char* folder) override;
  void NormaliseFolderName(CStr& folder) override { MaildirFolderDisplayName(folder); }
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_MAILDIR_IMPORTER_H
