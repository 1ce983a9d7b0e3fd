// File copies through a temporary file and an atomic rename.
#include "shared/base/files/file_copy.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

namespace {

// Copies a file by filling a temporary one beside the target and renaming it into place once its
// contents, permissions and times are set. CopyFileWithOptions first prepares the target's folder
// and read-only state, then hands over to CopyFileContents, which reports three outcomes that the
// options layer reduces to a bool. The preparation helpers ignore their own failures; the copy
// that follows decides the result.
constexpr size_t kCopyBlock = 65536;
constexpr int32_t kFolderSettleMs = 50;

// Device and inode together identify a file, so a hard link or another spelling of the path counts
// as the same one.
bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool CopyBytes(FILE* source, FILE* target, const std::function<bool()>& stopped) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlock]);
  if (block == nullptr) return false;
  for (;;) {
    // Asked before each read, so even an empty source asks once and a stop takes effect within one
    // block.
    if (stopped && stopped()) return false;
    size_t got = fread(block.get(), 1, kCopyBlock, source);
    if (got > 0 && fwrite(block.get(), 1, got, target) != got) return false;
    // A short count means either the end or an error, and ferror tells them apart. A source of
    // exactly 65536 bytes takes a second read, which returns 0.
    if (got < kCopyBlock) return ferror(source) == 0;
  }
}

}  // namespace

bool GetFolderPart(const char* path, CXStr& out) {
  out.SetText(path);
  // "deep/er/to" gives "deep/er". For "/x" nothing is left before the separator, so the result is
  // false and no folder gets created.
  return out.CutAtLastAnyOf("/\\") && out.GetLength() > 0;
}

void PrepareTransferTarget(const char* to, bool createFolder, bool clearReadOnly,
                           uint32_t folderMode, bool pauseAfterCreate) {
  if (createFolder) {
    CXStr folder;
    if (GetFolderPart(to, folder) && !IsPathReadable(folder.GetTextOrEmpty())) {
      CreateDirectoryPath(folder.GetTextOrEmpty(), folderMode);
      if (pauseAfterCreate) SleepMs(kFolderSettleMs);
    }
  }
  if (clearReadOnly && IsFileReadOnly(to)) SetFileReadOnly(to, false);
}

CopyOutcome CopyFileContents(const char* from, const char* to, bool overwrite,
                             const std::function<bool()>& stopped) {
  if (from == nullptr || *from == 0 || to == nullptr || *to == 0) return CopyOutcome::kFailed;
  FsScopedStream owner(FsOpenStream(from, "rb"));
  FILE* source = owner.get();
  if (source == nullptr) return CopyOutcome::kFailed;
  FileStatus sourceStatus;
  // The status comes from the open stream, not the path, so it describes the very file whose bytes
  // are copied.
  if (FsStreamStatus(source, &sourceStatus) != FsError::kNone ||
      !IsRegularMode(sourceStatus.mode)) {
    return CopyOutcome::kFailed;
  }
  FileStatus targetStatus;
  if (FsStat(to, &targetStatus) == FsError::kNone) {
    if (!overwrite) return CopyOutcome::kTargetExists;
    if (SameFile(sourceStatus, targetStatus)) return CopyOutcome::kFailed;
  }
  // Begin refuses folders and read-only targets, as CopyFile does.
  CAtomicFileWriter writer;
  if (!writer.Begin(to)) return CopyOutcome::kFailed;
  if (!CopyBytes(source, writer.GetStream(), stopped) ||
      !FsStreamChangePermissions(writer.GetStream(), sourceStatus.mode & kPermissionMask) ||
      !FsStreamSetTimes(writer.GetStream(), sourceStatus.accessTime, sourceStatus.modifiedTime)) {
    // Returning before Commit means the temporary file is never renamed over the target.
    return CopyOutcome::kFailed;
  }
  // Without overwrite the rename must not replace a target that appeared meanwhile.
  if (writer.Commit(overwrite ? FsRenameMode::kReplace : FsRenameMode::kNoReplace)) {
    return CopyOutcome::kCopied;
  }
  // A refused no-replace rename may mean that the target appeared after the check above, and that
  // is reported as an existing target, not a failure.
  if (!overwrite && FileExists(to)) return CopyOutcome::kTargetExists;
  return CopyOutcome::kFailed;
}

bool CopyFileWithOptions(const char* from, const char* to, const char*, bool createFolder,
                         bool clearReadOnly, bool overwrite, uint32_t folderMode) {
  if (from == nullptr || *from == 0 || to == nullptr || *to == 0) return false;
  PrepareTransferTarget(to, createFolder, clearReadOnly, folderMode, true);
  CopyOutcome outcome = CopyFileContents(from, to, overwrite);
  // kTargetExists arises only with overwrite off, where leaving the target alone is the agreed
  // result; kFailed is never turned into success.
  return outcome == CopyOutcome::kCopied ||
         (outcome == CopyOutcome::kTargetExists && !overwrite);
}
