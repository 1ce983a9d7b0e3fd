// CMaildirImporter ("MailDirImport"): imports mailboxes in the Maildir layout (Courier,
// Dovecot, SqWebMail ...): one file per message in the "cur" and "new" sub-folders of a
// mailbox folder, further folders as Maildir++ sub-folders whose names begin with ".".
//
// Interface: the layout operations of CFileStoreImporter, and the free functions
//   FindMaildirRoots(scan, list) -> 0 found / -2 none: every folder below the scan that
//     holds a "cur" or "new" sub-folder, with a trailing '/'; a root's own sub-folders
//     are not searched further;
//   IsMaildirMessageFolder(folder, option) -> 1/0: "cur" always, "new" with option bit
//     128 (archiver:maildirnew), nothing else ("tmp", the root, Maildir++ folder roots);
//   MaildirFolderDisplayName(folder): the server's folder name ("cur/" and "new/" give
//     "Inbox", ".Sent/cur/" "Sent Items", ".INBOX.Archive/cur/" "INBOX/Archive");
//   CopyMaildirMessage(path, writer, &sender, &recipients) -> 0, -4 no writer or empty
//     file, -9 unreadable: the message with its line ends made CR LF, byte for byte
//     otherwise; the envelope from "Return-Path:" and "Delivered-To:" (else
//     "X-Original-To:", else "X-Rcpt-To:") of the header.
//
// Maildir files are stored as delivered, never dot-stuffed, so no line is changed
// beyond its line end.
#ifndef MAILSERVER_ARCHIVE_IMPORT_MAILDIR_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_MAILDIR_IMPORTER_H

#include <memory>
#include <vector>

#include "mailserver/archive/import/file_store_importer.h"

class CByteStream;

inline constexpr char kMaildirImportName[] = "MailDirImport";
inline constexpr char kMaildirSourceName[] = "maildir";
inline constexpr int32_t kMaildirImportNew = 128;

int32_t FindMaildirRoots(CDirectoryScan& scan, CSZList& list);
int32_t IsMaildirMessageFolder(const char* folder, int32_t option);
int32_t MaildirFolderDisplayName(CStr& folder);
int32_t CopyMaildirMessage(const char* path, CByteStream* writer, std::vector<char>& buffer, CStr& sender,
                           CStr& recipients);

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
