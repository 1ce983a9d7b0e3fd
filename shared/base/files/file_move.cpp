// Moves over rename(2), with the copy-and-remove step across file systems.
#include "shared/base/files/file_move.h"

#include <cstdint>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/platform/file_system.h"

namespace {

// Moves files and folders by rename, and falls back to copying and removing a regular file when
// the two paths lie on different file systems. MovePath does the work and answers an outcome, with
// the error of the rename beside it; the public functions check the paths and turn the outcome
// into a bool. The retrying form reads the error to decide whether another try makes sense, and
// the form with options prepares the target before it moves.
constexpr int32_t kRenameRetries = 25;
constexpr int32_t kRenameRetryPauseMs = 10;

enum class MoveOutcome { kMoved, kTargetExists, kFailed };

// A rename; across file systems a regular file is copied and the source removed (a
// folder cannot be moved that way, as with MoveFileEx).
MoveOutcome MovePath(const char* from, const char* to, bool replace, FsError* error) {
  *error = FsRename(from, to, replace ? FsRenameMode::kReplace : FsRenameMode::kNoReplace);
  if (*error == FsError::kNone) return MoveOutcome::kMoved;
  if (*error == FsError::kExists) return MoveOutcome::kTargetExists;
  // Only the cross-device error leads on to the copy, and *error keeps that value even when the
  // copy then fails.
  if (*error != FsError::kCrossDevice) return MoveOutcome::kFailed;
  FileStatus status;
  // The status is that of the link itself, so a symbolic link is refused here instead of having
  // its target's bytes copied in its place.
  if (FsLinkStat(from, &status) != FsError::kNone || !IsRegularMode(status.mode)) {
    return MoveOutcome::kFailed;
  }
  switch (CopyFileContents(from, to, replace)) {
    case CopyOutcome::kCopied:
      // The copy is complete and in place; a source that cannot be removed leaves two
      // copies rather than none.
      FsRemoveFile(from);
      return MoveOutcome::kMoved;
    case CopyOutcome::kTargetExists:
      return MoveOutcome::kTargetExists;
    default:
      return MoveOutcome::kFailed;
  }
}

// kExists and kCrossDevice are not among these, so RenameWithRetry gives up at once on an existing
// target or a failed copy.
bool MayPass(FsError error) {
  return error == FsError::kBusy || error == FsError::kAccessDenied || error == FsError::kOther;
}

bool HasPaths(const char* from, const char* to) {
  return from != nullptr && *from != 0 && to != nullptr && *to != 0;
}

}  // namespace

bool MoveFileText(const char* from, const char* to) {
  FsError error;
  return HasPaths(from, to) && MovePath(from, to, false, &error) == MoveOutcome::kMoved;
}

bool MoveFileReplacing(const char* from, const char* to) {
  FsError error;
  return HasPaths(from, to) && MovePath(from, to, true, &error) == MoveOutcome::kMoved;
}

bool RenameWithRetry(const char* from, const char* to) {
  if (!HasPaths(from, to)) return false;
  // The limit is tested after a try, so there are at most 26 tries with 25 pauses between them,
  // about 250 ms of waiting.
  for (int32_t attempt = 0;; ++attempt) {
    FsError error;
    if (MovePath(from, to, false, &error) == MoveOutcome::kMoved) return true;
    if (attempt == kRenameRetries || !MayPass(error)) return false;
    SleepMs(kRenameRetryPauseMs);
  }
}

bool MoveFileWithOptions(const char* from, const char* to, const char*, bool createFolder,
                         bool clearReadOnly, bool overwrite) {
  if (!HasPaths(from, to)) return false;
  // Must come before the status is read, since it may clear the read-only state that is tested
  // below.
  PrepareTransferTarget(to, createFolder, clearReadOnly, kPrivateFolderMode, false);
  FileStatus target;
  if (FsStat(to, &target) == FsError::kNone) {
    if (!overwrite) return true;
    // A rename needs write permission on the folder, not on the file it replaces, so without this
    // test a read-only target would be replaced.
    if ((target.mode & kOwnerWrite) == 0 && !IsDirectoryMode(target.mode)) return false;
  }
  FsError error;
  MoveOutcome outcome = MovePath(from, to, overwrite, &error);
  // A target may appear between the status check and the rename; without overwrite it gets the
  // same answer as one seen by the check.
  return outcome == MoveOutcome::kMoved || (outcome == MoveOutcome::kTargetExists && !overwrite);
}
