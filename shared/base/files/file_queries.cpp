// File queries through the file-system funnel.
#include "shared/base/files/file_queries.h"

#include <cstdio>
#include <cstring>

#include "shared/base/strings/xstr.h"

// Answers questions about a path by reading a FileStatus through FsStat and reducing it to a flag,
// a size or a time. StatPathEx is the shared core that rejects null and empty paths; StatPath
// trims a trailing separator before calling it, and StatWithFileTimes adjusts the times after it.
// The size and time getters fold failure into 0, so callers cannot tell it from a real zero.
// Stream sizes, access codes and disk space use their own Fs calls.
bool FileExists(const char* path) {
  return path != nullptr && *path != 0 && FsStat(path, nullptr) == FsError::kNone;
}

bool IsPathReadable(const char* path) { return path != nullptr && FsCanRead(path); }

bool IsDirectoryPath(const char* path) {
  FileStatus status;
  return StatPath(path, &status) == 0 && IsDirectoryMode(status.mode);
}

// Unlike IsDirectoryPath, this passes the path on as written, with a trailing separator left in
// place.
bool IsRegularFile(const char* path) {
  FileStatus status;
  return StatPathEx(path, &status) == 0 && IsRegularMode(status.mode);
}

int64_t GetFileSize(const char* path) {
  FileStatus status;
  return path != nullptr && FsStat(path, &status) == FsError::kNone ? status.size : 0;
}

int64_t GetOpenFileSize(FILE* stream) {
  if (stream == nullptr) return 0;
  int64_t position = FsStreamTell(stream);
  if (position < 0 || !FsStreamSeek(stream, 0, SEEK_END)) return 0;
  int64_t size = FsStreamTell(stream);
  // The position goes back before the size is judged, so a failed second tell still restores it.
  FsStreamSeek(stream, position, SEEK_SET);
  return size > 0 ? size : 0;
}

int32_t StatPath(const char* path, FileStatus* record) {
  if (path == nullptr || *path == 0) return -1;
  size_t length = std::strlen(path);
  char last = path[length - 1];
  // The length test keeps "/" whole; only one separator goes, so "a//" becomes "a/".
  if (length > 1 && (last == '/' || last == '\\')) {
    CXStr trimmed(static_cast<int32_t>(length - 1), path);
    return StatPathEx(trimmed.GetTextOrEmpty(), record);
  }
  return StatPathEx(path, record);
}

int32_t StatPathEx(const char* path, FileStatus* record) {
  if (path == nullptr || *path == 0) return -1;
  // A local record keeps the caller's untouched on failure and lets record be null.
  FileStatus status;
  if (FsStat(path, &status) != FsError::kNone) return -1;
  if (record != nullptr) *record = status;
  return 0;
}

int32_t StatWithFileTimes(const char* path, FileStatus* record) {
  FileStatus status;
  if (StatPathEx(path, &status) != 0) return -1;
  for (int64_t* time : {&status.accessTime, &status.modifiedTime, &status.creationTime}) {
    if (*time < 0) *time = -1;
  }
  if (record != nullptr) *record = status;
  return 0;
}

// A time before 1970 arrives here as -1, while GetPathModifiedTime returns it unchanged.
TimeValue GetFileModifiedTime(const char* path) {
  FileStatus status;
  if (path == nullptr || *path == 0 || StatWithFileTimes(path, &status) != 0) return 0;
  return status.modifiedTime;
}

TimeValue GetPathModifiedTime(const char* path) {
  FileStatus status;
  return StatPath(path, &status) == 0 ? status.modifiedTime : 0;
}

TimeValue GetPathCreatedTime(const char* path) {
  FileStatus status;
  return StatPath(path, &status) == 0 ? status.creationTime : 0;
}

bool GetFileWriteTimeByFind(const char* path, TimeValue* time) {
  FileStatus status;
  if (time == nullptr || StatPath(path, &status) != 0) return false;
  *time = status.modifiedTime;
  return true;
}

bool IsUtcTimeFileSystem(const char*) { return true; }

bool IsFileReadOnly(const char* path) {
  FileStatus status;
  return StatPathEx(path, &status) == 0 && (status.mode & kOwnerWrite) == 0;
}

bool SetFileReadOnly(const char* path, bool on) {
  FileStatus status;
  if (StatPathEx(path, &status) != 0) return false;
  uint32_t permissions = status.mode & kPermissionMask;
  // Setting turns 0664 into 0444; clearing then gives 0644, so group write does not come back.
  permissions = on ? (permissions & ~kAnyWrite) : (permissions | kOwnerWrite);
  return FsChangePermissions(path, permissions) == FsError::kNone;
}

int32_t FileAccessError(const char* path) {
  // This start value maps to "not found" if the open fails without reporting an error.
  FsError error = FsError::kInvalid;
  int descriptor = FsOpenDescriptor(path, kFsOpenRead, 0, &error);
  if (descriptor >= 0) {
    FsCloseDescriptor(descriptor);
    return kFileAccessOk;
  }
  switch (error) {
    case FsError::kNotFound:
    case FsError::kNotDirectory:
    case FsError::kInvalid:
      return kFileAccessNotFound;
    case FsError::kAccessDenied:
      return kFileAccessDenied;
    default:
      return kFileAccessOther;
  }
}

bool GetDiskSpaceKB(const char* folder, int64_t* totalKB, int64_t* usedKB, int64_t* freeKB) {
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t free = 0;
  if (folder == nullptr || !FsGetDiskSpace(folder, &total, &available, &free)) return false;
  const int64_t totalInKB = static_cast<int64_t>(total / 1024);
  if (totalKB != nullptr) *totalKB = totalInKB;
  if (freeKB != nullptr) *freeKB = static_cast<int64_t>(available / 1024);
  // Used space counts from all free bytes, not the available ones: with total 1000, free 300 and
  // available 250 KB, used is 700 and the reported free 250.
  if (usedKB != nullptr) *usedKB = totalInKB - static_cast<int64_t>(free / 1024);
  return true;
}
