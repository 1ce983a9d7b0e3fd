// CAtomicFileWriter: FsFileReplacement with the rules of replacing an existing file (its
// link followed, its permissions kept, folders and read-only files refused).
#include "shared/base/files/atomic_file_writer.h"

#include "shared/base/files/temp_names.h"
#include "shared/base/strings/xstr.h"

namespace {

constexpr uint32_t kNewFileMode = 0666;  // narrowed by the umask, as fopen does

}  // namespace

CAtomicFileWriter::~CAtomicFileWriter() { Discard(); }

bool CAtomicFileWriter::Begin(const char* path, uint32_t forcedMode) {
  Discard();
  if (path == nullptr || *path == 0) return false;
  CXStr finalPath(path);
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
  if (replacement.Begin(finalPath.GetTextOrEmpty(), kNewFileMode, kTempNamePrefix,
                        kTempNameSuffix) != FsError::kNone) {
    return false;
  }
  const uint32_t mode = forcedMode != 0 ? forcedMode : status.mode & kPermissionMask;
  if ((replacing || forcedMode != 0) && !FsStreamChangePermissions(replacement.Stream(), mode)) {
    Discard();
    return false;
  }
  return true;
}

bool CAtomicFileWriter::Write(const void* bytes, size_t count) {
  return replacement.Write(bytes, count);
}

bool CAtomicFileWriter::Commit(FsRenameMode mode) {
  return replacement.Commit(mode) == FsError::kNone;
}

void CAtomicFileWriter::Discard() { replacement.Discard(); }

bool WriteFileAtomically(const char* path, const void* bytes, size_t count) {
  CAtomicFileWriter writer;
  return writer.Begin(path) && writer.Write(bytes, count) && writer.Commit();
}
