// FsFileReplacement: temporary file beside the target, fsync, rename, fsync of the folder.
#include "shared/platform/file_replacement.h"

#include <new>
#include <string_view>

#include "shared/platform/temp_file.h"

namespace {

// The folder part of a path with its trailing separator (either separator counts, as
// everywhere in the funnel); "./" for a bare name.
std::string_view FolderOf(const char* path) {
  std::string_view text(path);
  size_t slash = text.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view("./") : text.substr(0, slash + 1);
}

// Copies text into *out; false when memory ran out (nothing throws out of here).
bool Assign(std::string* out, std::string_view text) {
  try {
    out->assign(text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

FsFileReplacement::~FsFileReplacement() { Discard(); }

FsError FsFileReplacement::Begin(const char* targetPath, uint32_t permissions,
                                 const char* prefix, const char* suffix) {
  Discard();
  if (targetPath == nullptr || *targetPath == 0) return FsError::kInvalid;
  if (!Assign(&target, targetPath) || !Assign(&folder, FolderOf(targetPath))) {
    return FsError::kOther;
  }
  char created[kFsPathMax];
  FsError error = FsError::kNone;
  int descriptor =
      FsCreateTempFileIn(folder.c_str(), prefix, suffix, permissions, created, &error);
  if (descriptor < 0) return error;
  stream.reset(FsStreamFromDescriptor(descriptor, "wb+"));
  if (stream == nullptr || !Assign(&tempPath, created)) {
    stream.reset();
    FsRemoveFile(created);
    return FsError::kOther;
  }
  return FsError::kNone;
}

bool FsFileReplacement::Write(const void* bytes, size_t count) {
  if (stream == nullptr) return false;
  return count == 0 || fwrite(bytes, 1, count, stream.get()) == count;
}

FsError FsFileReplacement::Commit(FsRenameMode mode) {
  if (stream == nullptr) return FsError::kInvalid;
  bool flushed = FsStreamSync(stream.get());
  flushed = FsCloseStream(&stream) && flushed;
  FsError result =
      flushed ? FsRename(tempPath.c_str(), target.c_str(), mode) : FsError::kOther;
  if (result != FsError::kNone) {
    FsRemoveFile(tempPath.c_str());
    tempPath.clear();
    return result;
  }
  tempPath.clear();
  // The rename is durable only once the folder's entries are on the disk; a failure here
  // does not undo the replacement, which is in place either way.
  FsSyncDirectory(folder.c_str());
  return FsError::kNone;
}

void FsFileReplacement::Discard() {
  stream.reset();
  if (!tempPath.empty()) {
    FsRemoveFile(tempPath.c_str());
    tempPath.clear();
  }
}
