// CHMailImporter ("HMailImport"): imports an hMailServer data folder, laid out as
// <data>/<domain>/<account>/<xx>/<file>.eml (or .hma). A mailbox is an account folder;
// the messages are the files of its sub-folders, each addressed to account@domain, its
// sender taken from the first "Return-Path:" of the header.
#ifndef MAILSERVER_ARCHIVE_IMPORT_HMAIL_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_HMAIL_IMPORTER_H

#include "mailserver/archive/import/file_store_importer.h"

inline constexpr char kHMailImportName[] = "HMailImport";

class CHMailImporter : public CFileStoreImporter {
 public:
  CHMailImporter() : CFileStoreImporter(kHMailImportName) {}
  ~CHMailImporter() override { Stop(); }

  int32_t ExamineDirectory(CDirectoryScan& scan) override;
  int32_t ImportFolder(TimeValue since, TimeValue until, int32_t& counter, CMailboxState& state,
                       CDirectoryScan& scan) override;
  int32_t ImportFile(int32_t& counter, const char* path) override;
  void NormaliseFolderName(CStr& folder) override { (void)folder; }
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_HMAIL_IMPORTER_H
