// CMDaemonImporter ("MDaemonImport"): imports MDaemon mail folders: a mailbox is a folder
// that holds a .mrk file and .msg message files; its IMAP folders are sub-folders named
// "<name>.IMAP". The envelope comes from "X-Actual-From:" and "X-MDaemon-Deliver-To:"
// (else "X-MDRcpt-To:", else "X-Rcpt-To:").
#ifndef MAILSERVER_ARCHIVE_IMPORT_MDAEMON_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_MDAEMON_IMPORTER_H

#include "mailserver/archive/import/file_store_importer.h"

inline constexpr char kMDaemonImportName[] = "MDaemonImport";

class CMDaemonImporter : public CFileStoreImporter {
 public:
  CMDaemonImporter() : CFileStoreImporter(kMDaemonImportName) {}
  ~CMDaemonImporter() override { Stop(); }

  int32_t ExamineDirectory(CDirectoryScan& scan) override;
  int32_t ImportFile(int32_t& counter, const char* path) override;
  // Every ".IMAP" removed (without regard to case).
  void NormaliseFolderName(CStr& folder) override;
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_MDAEMON_IMPORTER_H
