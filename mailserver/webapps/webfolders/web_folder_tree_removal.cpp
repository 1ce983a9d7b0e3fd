// A web folder's folder removed with everything below it, a few entries at a time (see
// web_folder_tree_removal.h).
#include "mailserver/webapps/webfolders/web_folder_tree_removal.h"

#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"

CWebFolderTreeRemoval::CWebFolderTreeRemoval(const char* folder, std::shared_ptr<int64_t> releasedBytes,
                                             bool chargeFolder)
    : released(std::move(releasedBytes)), top(folder != nullptr ? folder : ""), chargeTop(chargeFolder) {
  stack.push_back({top, false});
}

CWebFolderTreeRemoval::~CWebFolderTreeRemoval() = default;

bool CWebFolderTreeRemoval::Next(int32_t most) {
  int32_t taken = 0;
  while (taken < most && !stack.empty()) {
    if (!scanOpen && !OpenTop()) {
      ++taken;
      continue;
    }
    std::vector<FsDirectoryEntry> entries;
    const bool more = scan.Read(static_cast<size_t>(most - taken), &entries);
    const std::string folder = stack.back().path + "/";
    for (const FsDirectoryEntry& entry : entries) TakeEntry(folder + entry.name);
    taken += static_cast<int32_t>(entries.size());
    if (more) continue;
    scanOpen = false;
    if (scan.GetError() != FsError::kNone) Fail(stack.back().path, FsErrorText(scan.GetError()));
    FinishTop();
    ++taken;
  }
  return !stack.empty();
}

bool CWebFolderTreeRemoval::OpenTop() {
  const std::string path = stack.back().path;
  FileStatus status;
  const FsError looked = FsLinkStat(path.c_str(), &status);
  if (looked != FsError::kNone || !IsDirectoryMode(status.mode)) {
    stack.pop_back();
    // Gone meanwhile is as good as removed; a file or link in a folder's place goes as
    // itself.
    if (looked == FsError::kNone) {
      RemoveFile(path, status);
    } else if (looked != FsError::kNotFound) {
      Fail(path, FsErrorText(looked));
    }
    return false;
  }
  if (IsKept(path)) {
    Fail(path, "a file system is mounted there");
    stack.pop_back();
    return false;
  }
  const FsError opened = scan.Open(path.c_str());
  if (opened != FsError::kNone) {
    Fail(path, FsErrorText(opened));
    stack.pop_back();
    return false;
  }
  scanOpen = true;
  openDevice = status.device;
  subFolders.clear();
  return true;
}

void CWebFolderTreeRemoval::TakeEntry(const std::string& path) {
  FileStatus status;
  if (FsLinkStat(path.c_str(), &status) != FsError::kNone) return;  // gone meanwhile
  if (!IsDirectoryMode(status.mode)) {
    RemoveFile(path, status);
  } else if (status.device != openDevice) {
    // Another file system begins here, whether or not the mount table said so (it may
    // be unreadable): not the folder's to empty.
    Fail(path, "a file system is mounted there");
  } else if (!stack.back().readThrough) {
    subFolders.push_back(path);
  } else {
    // Made, or left, after its folder was read through: the folder cannot go.
    Fail(path, "made while its folder was being removed");
  }
}

void CWebFolderTreeRemoval::FinishTop() {
  if (!subFolders.empty() && !stack.back().readThrough) {
    // The sub-folders first; the folder is read again once they are gone.
    stack.back().readThrough = true;
    for (std::string& path : subFolders) stack.push_back({std::move(path), false});
    subFolders.clear();
    return;
  }
  const std::string path = stack.back().path;
  stack.pop_back();
  RemoveFolder(path);
}

void CWebFolderTreeRemoval::RemoveFile(const std::string& path, const FileStatus& status) {
  const FsError removed = FsRemoveFile(path.c_str());
  if (removed == FsError::kNone) {
    Release((IsRegularMode(status.mode) ? status.size : 0) + kWebFolderEntryBytes);
  } else if (removed != FsError::kNotFound) {
    Fail(path, FsErrorText(removed));
  }
}

void CWebFolderTreeRemoval::RemoveFolder(const std::string& path) {
  const FsError removed = FsRemoveDirectory(path.c_str());
  if (removed == FsError::kNone) {
    if (chargeTop || path != top) Release(kWebFolderEntryBytes);
  } else if (removed != FsError::kNotFound) {
    // A folder that stays because something in it stayed was named already.
    if (!failed) Fail(path, FsErrorText(removed));
    failed = true;
  }
}

bool CWebFolderTreeRemoval::IsKept(const std::string& path) const {
  for (const std::string& keep : kept) {
    if (path == keep) return true;
  }
  return false;
}

void CWebFolderTreeRemoval::Fail(const std::string& path, const char* reason) {
  if (!failed) {
    failurePath = path;
    failureReason = reason;
  }
  failed = true;
}
