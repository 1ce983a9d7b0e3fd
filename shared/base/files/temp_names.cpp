// Temporary names from the OS random source, reserved by exclusive creation.
#include "shared/base/files/temp_names.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "shared/base/files/file_paths.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"
#include "shared/platform/os_random.h"

namespace {

// A name that exists already is most likely a file left over, not a collision of 64
// random bits; a few tries are plenty.
constexpr int kNameTries = 16;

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

bool MakeCandidate(const CXStr& folder, CXStr& name) {
  uint64_t random = 0;
  if (!FillRandomBytes(&random, sizeof random)) return false;
  char leaf[32];
  std::snprintf(leaf, sizeof leaf, "qz%016" PRIx64 ".tmp", random);
  name.Assign(folder);
  return name.Append(leaf) == folder.GetLength() + static_cast<int32_t>(std::strlen(leaf));
}

}  // namespace

bool EnsureProgramTempFolder() {
  FsError made = FsMakeDirectory(kProgramTempFolder, 0700);
  if (made == FsError::kNone) return true;
  if (made != FsError::kExists) return false;
  // The name without its '/': "temp/" would look through a link to where it points.
  FileStatus status;
  if (FsLinkStat("./temp", &status) != FsError::kNone) return false;
  if (!IsDirectoryMode(status.mode) || status.ownerId != FsCurrentUserId()) return false;
  if ((status.mode & 077) != 0) {
    return FsChangePermissions("./temp", 0700) == FsError::kNone;
  }
  return true;
}

FILE* OpenNewTempFile(const char* folder, uint32_t permissions, CXStr& name) {
  name.Empty();
  CXStr base;
  if (!FolderOf(folder, base)) return nullptr;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    CXStr candidate;
    if (!MakeCandidate(base, candidate)) return nullptr;
    FsError error = FsError::kNone;
    int descriptor = FsOpenDescriptor(candidate.GetTextOrEmpty(),
                                      kFsOpenReadWrite | kFsOpenCreate | kFsOpenExclusive |
                                          kFsOpenNoFollow,
                                      permissions, &error);
    if (descriptor >= 0) {
      FILE* stream = FsStreamFromDescriptor(descriptor, "wb+");
      if (stream == nullptr) {
        FsRemoveFile(candidate.GetTextOrEmpty());
        return nullptr;
      }
      name.Take(candidate);
      return stream;
    }
    if (error != FsError::kExists) return nullptr;
  }
  return nullptr;
}

char* MakeTempFileName(char* out, size_t outSize, const char* folder) {
  if (out == nullptr || outSize == 0) return nullptr;
  out[0] = 0;
  CXStr name;
  FILE* stream = OpenNewTempFile(folder, kTempFileMode, name);
  if (stream == nullptr) return nullptr;
  fclose(stream);
  if (static_cast<size_t>(name.GetLength()) + 1 > outSize) {
    FsRemoveFile(name.GetTextOrEmpty());
    return nullptr;
  }
  std::memcpy(out, name.GetTextOrEmpty(), static_cast<size_t>(name.GetLength()) + 1);
  return out;
}

bool MakeTempFileNameStr(CXStr& out, const char* folder) {
  FILE* stream = OpenNewTempFile(folder, kTempFileMode, out);
  if (stream == nullptr) return false;
  fclose(stream);
  return true;
}
