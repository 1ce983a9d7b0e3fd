// CWebFolderTreeRemoval: a folder of a web folder removed with everything below it, a few
// entries at a time, so that its remover (web_folder_removals.h) can stop between any two
// steps and tell the count what went.
//
// Interface: CWebFolderTreeRemoval(folder, released, chargeFolder) for the folder on
// disk; the usage it takes away is added to *released as it goes, for the web folder's
// count: every file's bytes (none for a link) and a block of kWebFolderEntryBytes for
// every entry, folders too, the removed folder included unless chargeFolder is off (a
// folder of the hidden place of removals, which costs nothing). Keep(paths): folders
// that must stay, with everything in them (mount points: what is mounted there is not
// the folder's to empty); a sub-folder on another device than its folder is kept as
// well, whatever the mount table says or when it cannot be read. Next(most) removes up to `most` further entries and answers
// false once nothing is left to do; GetStatus() then answers 200 when the folder is
// gone, else 403 (something in it could not be removed; what could, is gone), and
// GetFailure() names the first entry that stayed and why (GetFailureReason the why).
//
// The walk keeps one folder open at a time. Files and links go as they are read; the
// sub-folders of a folder are remembered while it is read and removed, each the same
// way, once it is read through; then the folder is read again (what was made in it
// meanwhile goes too) and removed. A folder that cannot be read or removed, that must
// be kept, or that gains a sub-folder after it was read through, stays with everything
// above it, and the status is 403.
//
// Security: links are removed, never followed: every entry is looked at as itself
// (lstat), and a folder is looked at again right before it is opened, so nothing a link
// points to is touched, wherever it points.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_TREE_REMOVAL_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_TREE_REMOVAL_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/platform/file_system.h"

class CWebFolderTreeRemoval {
 public:
  CWebFolderTreeRemoval(const char* folder, std::shared_ptr<int64_t> released, bool chargeFolder = true);
  ~CWebFolderTreeRemoval();

  void Keep(std::vector<std::string> paths) { kept = std::move(paths); }
  bool Next(int32_t most);
  int32_t GetStatus() const { return failed ? 403 : 200; }
  std::string GetFailure() const { return failurePath + ": " + failureReason; }
  const std::string& GetFailureReason() const { return failureReason; }

 private:
  // A folder still to be removed; readThrough once its sub-folders were handed out.
  struct SFolder {
    std::string path;
    bool readThrough = false;
  };

  // Opens the folder on top of the stack; false (and the entry handled) when it is gone,
  // no folder any more, or cannot be read.
  bool OpenTop();
  // Takes one entry of the open folder: a file or link goes, a sub-folder is remembered.
  void TakeEntry(const std::string& path);
  // The open folder is read through: its sub-folders go on the stack, or it goes.
  void FinishTop();
  void RemoveFile(const std::string& path, const FileStatus& status);
  void RemoveFolder(const std::string& path);
  void Release(int64_t bytes) { *released += bytes; }
  bool IsKept(const std::string& path) const;
  void Fail(const std::string& path, const char* reason);

  std::vector<SFolder> stack;
  FsDirectoryScan scan;
  bool scanOpen = false;
  std::vector<std::string> subFolders;  // of the open folder, read so far
  uint64_t openDevice = 0;  // the open folder's file system
  std::shared_ptr<int64_t> released;
  const std::string top;
  const bool chargeTop;
  std::vector<std::string> kept;
  bool failed = false;
  std::string failurePath;
  std::string failureReason;
};

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_WEB_FOLDER_TREE_REMOVAL_H
