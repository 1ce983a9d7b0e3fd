// A web folder's folder removed with everything below it, a few entries at a time (see
// web_folder_tree_removal.h).
#include "mailserver/webapps/webfolders/web_folder_tree_removal.h"

#include <utility>

#include "mailserver/webapps/webfolders/web_folder.h"

CWebFolderTreeRemoval::CWebFolderTreeRemoval(const char* folder, std::shared_ptr<int64_t> releasedBytes)
    : released(std::move(releasedBytes)) {
  stack.push_back({folder != nullptr ? folder : "", false});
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
    if (scan.GetError() != FsError::kNone) failed = true;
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
      failed = true;
    }
    return false;
  }
  if (scan.Open(path.c_str()) != FsError::kNone) {
    failed = true;
    stack.pop_back();
    return false;
  }
  scanOpen = true;
  subFolders.clear();
  return true;
}

void CWebFolderTreeRemoval::TakeEntry(const std::string& path) {
  FileStatus status;
  if (FsLinkStat(path.c_str(), &status) != FsError::kNone) return;  // gone meanwhile
  if (!IsDirectoryMode(status.mode)) {
    RemoveFile(path, status);
  } else if (!stack.back().readThrough) {
    subFolders.push_back(path);
  } else {
    // Made, or left, after its folder was read through: the folder cannot go.
    failed = true;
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
    failed = true;
  }
}

void CWebFolderTreeRemoval::RemoveFolder(const std::string& path) {
  const FsError removed = FsRemoveDirectory(path.c_str());
  if (removed == FsError::kNone) {
    Release(kWebFolderEntryBytes);
  } else if (removed != FsError::kNotFound) {
    failed = true;
  }
}
