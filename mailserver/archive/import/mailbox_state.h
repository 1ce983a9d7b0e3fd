// CMailboxState: what a mail importer remembers of one mailbox between passes and
// restarts: when the mailbox was last imported and, per folder, up to when.
//
// Interface:
//   Load(folder, mailbox) -> 1 found / 0 new: the state file "<folder>/<mailbox>.stat"
//     (the mailbox name made a file name: MailboxStateFileName); an unreadable file reads
//     as a new mailbox;
//   GetFolderTime(folder) -> seconds (0 none); SetFolderTime(folder, seconds);
//   Save() -> written?: replaces the file of the last Load through a temporary file and a
//     rename, so that the old state stays whole when it cannot be written.
//
// File format: 4 bytes of last import time (signed 32-bit little-endian seconds since
// 1970), then the folder lines "<folder>:<seconds>" joined by "\n". Files written by
// earlier versions are read as they are, so the field keeps its width.
#ifndef MAILSERVER_ARCHIVE_IMPORT_MAILBOX_STATE_H
#define MAILSERVER_ARCHIVE_IMPORT_MAILBOX_STATE_H

#include <cstdint>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

inline constexpr char kMailboxStateExtension[] = ".stat";

// The state file name of a mailbox: strictly sanitised (dots too), '@' made '_', plus
// ".stat".
CStr MailboxStateFileName(const char* mailbox);

class CMailboxState {
 public:
  CMailboxState() = default;
  virtual ~CMailboxState();

  int32_t Load(const char* folder, const char* mailbox);
  TimeValue GetFolderTime(const char* folder) const;
  void SetFolderTime(const char* folder, TimeValue seconds);
  bool Save();

  const char* GetMailboxName() const { return mailboxName.GetTextOrEmpty(); }
  const char* GetStatePath() const { return statePath.GetTextOrEmpty(); }

  CStr mailboxName;
  CSZList folderTimes;           // "<folder>:<seconds>"
  TimeValue lastImportTime = 0;  // 0 = never
  TimeValue stateFileTime = 0;   // modification time of the file at Load; 0 = none

 private:
  // The index of the folder's line, or -1.
  int32_t FindFolderLine(const char* folder) const;

  CStr statePath;
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_MAILBOX_STATE_H
