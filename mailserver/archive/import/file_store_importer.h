// CFileStoreImporter: the base of the importers that read other mail servers' message
// folders on disk (hMailServer, IMail, MDaemon, Maildir). It holds the configured mail
// directories, finds the mailboxes below them (ExamineDirectory, per layout), walks a
// mailbox's folder tree and imports the message files whose modification time lies in
// the date window.
//
// Interface (virtual, continuing CMailboxImporter's): ExamineDirectory(scan) -> 0 found
//   / -8 none; ImportFolder(since, until, &counter, state, scan) -> result (the generic
//   walk); ImportFile(&counter, path) -> result; AcceptFolder(folder) -> 1/0.
// Non-virtual: SetDirectories(name, &directories, option): takes over the list and
//   configures the data folder and store (both named `name`).
// Helpers for the layouts: MailboxFolderName (a path relative to the mailbox) and the
//   message copy through the 1 MB buffer (CopyMessageFile; the header values of each
//   piece with shared/stores/import/chunk_header.h).
//
// Folder names: relative to the mailbox, with '/' separators and a trailing '/', then
// through NormaliseFolderName; the mailbox state keeps the folder times under them.
//
// Progress: a folder's files in the date window are imported oldest first. A folder
// whose every file was handed on gets the time its walk began as its folder time; a walk
// cut short (the import store full, an item that could not be made, a stop request)
// gets the time of the first file it did not hand on, so that no message is passed
// over. A message taken twice is harmless: the archive index service keeps one record
// per Message-ID.
#ifndef MAILSERVER_ARCHIVE_IMPORT_FILE_STORE_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_FILE_STORE_IMPORTER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/archive/import/mailbox_importer.h"
#include "shared/stores/import/chunk_header.h"

class CDirectoryScan;

inline constexpr int32_t kImportNoMailboxName = -1;
inline constexpr int32_t kImportMailboxMissing = -7;
inline constexpr int32_t kImportNoDirectories = -2;


// A message file in a folder's date window.
struct CImportCandidate {
  TimeValue time = 0;
  CStr path;
};

class CFileStoreImporter : public CMailboxImporter {
 public:
  explicit CFileStoreImporter(const char* objectName);
  ~CFileStoreImporter() override;

  int32_t FindMailboxes() override;
  int32_t ImportMailbox(TimeValue since, TimeValue until, CMailboxState& state) override;
  virtual int32_t ExamineDirectory(CDirectoryScan& scan) = 0;
  virtual int32_t ImportFolder(TimeValue since, TimeValue until, int32_t& counter, CMailboxState& state,
                               CDirectoryScan& scan);
  virtual int32_t ImportFile(int32_t& counter, const char* path) = 0;
  virtual int32_t AcceptFolder(const char* folder) {
    (void)folder;
    return 1;
  }

  void SetDirectories(const char* name, std::unique_ptr<CSZList>& directories, int32_t option);

 protected:
  // The mailbox being imported (set by ImportMailbox for ImportFile).
  CMailboxState* Importing() const { return importing; }
  // The scan's path without the mailbox path in front (compared without regard to case).
  CStr MailboxFolderName(const char* scanPath) const;
  // The time a folder's walk starts from: the folder time it had when this mailbox's
  // import began.
  TimeValue FolderSince(const char* folder, const CMailboxState& state) const;
  // Adds the file when it lies in the date window (and, with needsContent, is not
  // empty); false when it was left out.
  static bool AddCandidate(std::vector<CImportCandidate>& files, const char* path, TimeValue since, TimeValue until,
                           bool needsContent);
  // Imports the files oldest first until the store is full or a stop is requested;
  // answers the time up to which every file was handed on (walkStart when all were).
  // result is the last ImportFile answer; imported counts the files handed on.
  TimeValue ImportCandidates(std::vector<CImportCandidate>& files, int32_t& counter, TimeValue walkStart,
                             int32_t& imported, int32_t& result);
  // The end of a folder's walk: its folder time set to what the walk reached (the lesser
  // when another folder of the same name was walked in this import), result 1 unless
  // stopped or the store filled, and the count logged.
  void EndFolderWalk(const char* folder, TimeValue since, TimeValue reached, int32_t imported, CMailboxState& state,
                     int32_t& result);
  // Every sub-folder of the scan walked with ImportFolder (their answers not kept), until
  // a stop request; none when result is -6 (the import store is full).
  void WalkSubFolders(TimeValue since, TimeValue until, int32_t& counter, CMailboxState& state, CDirectoryScan& scan,
                      int32_t result);
  // The path's modification time and size.
  static bool FileTimeAndSize(const char* path, TimeValue& time, int64_t& size);
  // Copies the file into an import item in 1 MB chunks; `scan` sees each chunk after it
  // was written (the layout's header search). Creates the item with the file's time;
  // 0 when the file cannot be opened or is empty (no item), -6 store full, else the
  // result of FinishImportedEmail. counter grows by one for every item made.
  int32_t CopyMessageFile(const char* path, int32_t& counter, CStr& sender, CStr& recipients,
                          const std::function<void(const char*, int32_t)>& scan);

  std::unique_ptr<CSZList> mailDirectories;

 private:
  struct CWalkedFolder {
    TimeValue since = 0;    // the folder time before this import
    TimeValue reached = 0;  // what the walks of this import reached
  };

  CMailboxState* importing = nullptr;
  std::map<std::string, CWalkedFolder> walkedFolders;  // of the mailbox being imported
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_FILE_STORE_IMPORTER_H
