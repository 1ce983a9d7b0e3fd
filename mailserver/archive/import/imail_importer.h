// CIMailImporter ("IMailImport"): imports IMail mailboxes: a user folder holding
// "main.mbx" and one further .mbx file per folder, each a sequence of messages that each
// begin after a separator line "From <sender> <date>". A message runs from the line after
// its separator up to the next separator line or the end of the file; it is imported when
// its separator's date lies in the window (strictly after since) or cannot be read.
//
// The .mbx files are streamed through the 1 MB buffer, never read whole, and cut into
// messages by the shared mbox reader (shared/stores/import/mbox_reader.h): a separator or
// line cut by a chunk boundary is found all the same, and a line of any length is passed
// on in bounded chunks. This importer adds the date window, the import items and the
// envelope recipients ("Delivered-To:", else "X-Rcpt-To:" of the header block).
#ifndef MAILSERVER_ARCHIVE_IMPORT_IMAIL_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_IMAIL_IMPORTER_H

#include "mailserver/archive/import/file_store_importer.h"

inline constexpr char kIMailImportName[] = "IMailImport";

class CIMailImporter : public CFileStoreImporter {
 public:
  CIMailImporter() : CFileStoreImporter(kIMailImportName) {}
  ~CIMailImporter() override { Stop(); }

  int32_t ExamineDirectory(CDirectoryScan& scan) override;
  int32_t ImportFolder(TimeValue since, TimeValue until, int32_t& counter, CMailboxState& state,
                       CDirectoryScan& scan) override;
  // The .mbx files are split in ImportFolder.
  int32_t ImportFile(int32_t& counter, const char* path) override {
    (void)counter;
    (void)path;
    return -3;
  }
  // Every ".mbx" removed (without regard to case).
  void NormaliseFolderName(CStr& folder) override { folder.RemoveAllNoCase(4, ".mbx"); }

 private:
  class CMbxSplitter;
  // Imports the messages of one .mbx file; the date of the last separator seen goes to
  // lastSeparatorTime, the number imported to imported. The last result (0, -6 ...).
  int32_t ImportMbxFile(const char* path, TimeValue since, TimeValue until, int32_t& counter,
                        TimeValue& lastSeparatorTime, int32_t& imported);
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_IMAIL_IMPORTER_H
