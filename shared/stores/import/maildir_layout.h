// The Maildir layout (Courier, Dovecot, SqWebMail ...) as the mail imports read it: one
// file per message in the "cur" and "new" sub-folders of a mail folder, further folders
// as Maildir++ sub-folders whose names begin with "." (".Sent", ".INBOX.Archive") or as
// plain nested folders. The archiver's Maildir importer and the Maildir import source of
// the mailbox tools both go by these rules.
//
// Interface:
//   FindMaildirRoots(scan, list) -> 0 found / -2 none: every folder below the scan that
//     holds a "cur" or "new" sub-folder, with a trailing '/'; a root's own sub-folders
//     are not searched further;
//   IsMaildirMessageFolder(folder, option) -> 1/0: for a folder path relative to the
//     root, "cur" always, "new" with option bit 128, nothing else ("tmp", the root,
//     Maildir++ folder roots);
//   MaildirFolderDisplayName(folder): the server's folder name ("cur/" and "new/" give
//     "Inbox", ".Sent/cur/" "Sent Items", ".INBOX.Archive/cur/" "INBOX/Archive");
//   CopyMaildirMessage(path, writer, buffer, &sender, &recipients) -> 0, -4 no writer or
//     empty file, -9 unreadable: the message with its line ends made CR LF, byte for
//     byte otherwise, streamed through the buffer (1 MB); the envelope from
//     "Return-Path:" and "Delivered-To:" (else "X-Original-To:", else "X-Rcpt-To:") of
//     the header block.
//
// Maildir files are stored as delivered, never dot-stuffed, so no line is changed
// beyond its line end. Paths come from directory listings below a configured root;
// nothing here builds a path from message content.
#ifndef SHARED_STORES_IMPORT_MAILDIR_LAYOUT_H
#define SHARED_STORES_IMPORT_MAILDIR_LAYOUT_H

#include <cstdint>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CByteStream;
class CDirectoryScan;

inline constexpr int32_t kMaildirImportNew = 128;
inline constexpr int32_t kMaildirNoRoots = -2;
inline constexpr int32_t kMaildirCopyBufferSize = 1048576;

int32_t FindMaildirRoots(CDirectoryScan& scan, CSZList& list);
int32_t IsMaildirMessageFolder(const char* folder, int32_t option);
int32_t MaildirFolderDisplayName(CStr& folder);
int32_t CopyMaildirMessage(const char* path, CByteStream* writer, std::vector<char>& buffer, CStr& sender,
                           CStr& recipients);

#endif  // SHARED_STORES_IMPORT_MAILDIR_LAYOUT_H
