// Temporary names in the program's folders, reserved by exclusive creation
// (FsCreateTempFileIn).
#include "shared/base/files/temp_names.h"

#include <cstring>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"
#include "shared/platform/temp_file.h"

namespace {

// Reserves temporary names by creating the files, so a name is taken from the moment it is
// returned. OpenNewTempFile does the work; MakeTempFileNameStr closes its stream and keeps the
// file, and MakeTempFileName copies that name into a caller's buffer. FolderOf picks the folder,
// and without one it sets up the program's own before use. RemoveTempLeftovers later clears old
// files whose names fit the same prefix and suffix.
bool FolderOf(const char* folder, CXStr& out) {
  if (folder == nullptr || *folder == 0) {
    if (!EnsureProgramTempFolder()) return false;
    out.SetText(kProgramTempFolder);
    return true;
  }
  out.SetText(folder);
  EnsureTrailingBackslash(out);
  return out.GetLength() > 0;
}

}  // namespace

bool EnsureProgramTempFolder() {
  FsError made = FsMakeDirectory(kProgramTempFolder, 0700);
  if (made == FsError::kNone) return true;
  // An existing name is acceptable but must first pass the checks below; other errors end here.
  if (made != FsError::kExists) return false;
  // The name without its '/': "temp/" would look through a link to where it points.
  FileStatus status;
  if (FsLinkStat("./temp", &status) != FsError::kNone) return false;
  // A link fails the directory test, and a folder owned by another user is refused even if it is
  // writable.
  if (!IsDirectoryMode(status.mode) || status.ownerId != FsCurrentUserId()) return false;
  // Any group or other permission is taken away: 0755 & 077 is 055, so the mode is set to 0700.
  if ((status.mode & 077) != 0) {
    return FsChangePermissions("./temp", 0700) == FsError::kNone;
  }
  return true;
}

FILE* OpenNewTempFile(const char* folder, uint32_t permissions, CXStr& name) {
  name.Empty();
  CXStr base;
  if (!FolderOf(folder, base)) return nullptr;
  char path[kFsPathMax];
  int descriptor = FsCreateTempFileIn(base.GetTextOrEmpty(), kTempNamePrefix, kTempNameSuffix,
                                      permissions, path, nullptr);
  if (descriptor < 0) return nullptr;
  FsScopedStream stream(FsStreamFromDescriptor(descriptor, "wb+"));
  name.SetText(path);
  // The length comparison catches a name that did not arrive whole in the string.
  if (stream == nullptr || name.GetLength() != static_cast<int32_t>(std::strlen(path))) {
    stream.reset();
    // Removed by path, not by name, which may be incomplete at this point; the stream is closed
    // first.
    FsRemoveFile(path);
    name.Empty();
    return nullptr;
  }
  return stream.release();
}

char* MakeTempFileName(char* out, size_t outSize, const char* folder) {
  if (out == nullptr || outSize == 0) return nullptr;
  out[0] = 0;
  CXStr name;
  if (!MakeTempFileNameStr(name, folder)) return nullptr;
  // The terminator needs room too: a name of 20 characters takes a buffer of 21. If it does not
  // fit, the reserved file is removed, since the caller would never learn its name.
  if (static_cast<size_t>(name.GetLength()) + 1 > outSize) {
    FsRemoveFile(name.GetTextOrEmpty());
    return nullptr;
  }
  std::memcpy(out, name.GetTextOrEmpty(), static_cast<size_t>(name.GetLength()) + 1);
  return out;
}

bool MakeTempFileNameStr(CXStr& out, const char* folder) {
  // The stream closes on return, but the empty file stays and holds the name; removing it is up to
  // the caller.
  FsScopedStream reserved(OpenNewTempFile(folder, kTempFileMode, out));
  return reserved != nullptr;
}

void RemoveTempLeftovers(const char* folder) {
  CDirectoryScan scan;
  if (!scan.SetFolder(folder)) return;
  // The prefix, one "?" per random character, the suffix.
  CXStr pattern(kTempNamePrefix);
  pattern.Append("????????????????");
  pattern.Append(kTempNameSuffix);
  scan.SetFlags(kScanFiles);
  scan.SetPattern(pattern.GetTextOrEmpty());
  // Flags and pattern must be set before this call, as they limit what is deleted; the age spares
  // files that may still be in use.
  scan.DeleteOlderThan(kTempLeftoverAgeSeconds);
}
