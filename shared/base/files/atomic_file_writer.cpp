// CAtomicFileWriter: temporary file beside the target, fsync, rename, fsync of the folder.
#include "shared/base/files/atomic_file_writer.h"

#include "shared/base/files/temp_names.h"
#include "shared/base/strings/str_edit.h"
#include "shared/platform/file_system.h"

namespace {

constexpr uint32_t kNewFileMode = 0666;  // narrowed by the umask, as fopen does

// The folder part of a path, with its trailing '/'; "./" for a bare name.
void FolderPartOf(const CXStr& path, CXStr& folder) {
  folder.Assign(path);
  MemReplaceChar(folder.GetLength(), folder.Data(), '\\', '/');
  if (!folder.TruncateAtLastChar('/')) {
    folder.SetText("./");
    return;
  }
  folder.AppendChar('/');
}

}  // namespace

CAtomicFileWriter::~CAtomicFileWriter() { Discard(); }

bool CAtomicFileWriter::Begin(const char* path) {
  Discard();
  if (path == nullptr || *path == 0) return false;
  finalPath.SetText(path);
  FileStatus status;
  if (FsLinkStat(path, &status) == FsError::kNone && IsSymlinkMode(status.mode)) {
    char resolved[kFsPathMax];
    if (FsResolvePath(path, resolved)) finalPath.SetText(resolved);
  }
  bool replacing = FsStat(finalPath.GetTextOrEmpty(), &status) == FsError::kNone;
  // A folder cannot be replaced, and a read-only file must not be (as Windows refuses to
  // overwrite it).
  if (replacing && (!IsRegularMode(status.mode) || (status.mode & kOwnerWrite) == 0)) {
    return false;
  }
  FolderPartOf(finalPath, folder);
  stream = OpenNewTempFile(folder.GetTextOrEmpty(), kNewFileMode, tempPath);
  if (stream == nullptr) return false;
  if (replacing && !FsStreamChangePermissions(stream, status.mode & kPermissionMask)) {
    Discard();
    return false;
  }
  return true;
}

bool CAtomicFileWriter::Write(const void* bytes, size_t count) {
  if (stream == nullptr) return false;
  return count == 0 || fwrite(bytes, 1, count, stream) == count;
}

bool CAtomicFileWriter::Commit(FsRenameMode mode) {
  if (stream == nullptr) return false;
  bool written = FsStreamSync(stream);
  written = fclose(stream) == 0 && written;
  stream = nullptr;
  if (!written ||
      FsRename(tempPath.GetTextOrEmpty(), finalPath.GetTextOrEmpty(), mode) !=
          FsError::kNone) {
    FsRemoveFile(tempPath.GetTextOrEmpty());
    tempPath.Empty();
    return false;
  }
  tempPath.Empty();
  // The rename is durable only once the folder's entries are on the disk; a failure here
  // does not undo the replacement, which is in place either way.
  FsSyncDirectory(folder.GetTextOrEmpty());
  return true;
}

void CAtomicFileWriter::Discard() {
  if (stream != nullptr) {
    fclose(stream);
    stream = nullptr;
  }
  if (tempPath.GetLength() > 0) {
    FsRemoveFile(tempPath.GetTextOrEmpty());
    tempPath.Empty();
  }
}

bool WriteFileAtomically(const char* path, const void* bytes, size_t count) {
  CAtomicFileWriter writer;
  return writer.Begin(path) && writer.Write(bytes, count) && writer.Commit();
}
