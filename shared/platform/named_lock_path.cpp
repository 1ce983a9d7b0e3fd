// Lock-file names and the lock folder of named mutexes.
#include "shared/platform/named_lock_path.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "shared/platform/file_system.h"

namespace {

// Turns a mutex name into the path of its lock file. NamedLockFilePath has EnsureLockFolder make
// and check the folder, then appends the name that NamedLockFileName builds from a readable prefix
// and a hash. The data folder is shared state behind folderGuard and is read afresh for each path,
// so changing it affects only paths asked for later.
constexpr size_t kReadablePartMax = 64;
constexpr uint32_t kLockFolderMode = 0700;

std::mutex folderGuard;

// Guarded by folderGuard.
std::string& DataFolder() {
  static std::string folder = kDefaultLockDataFolder;
  return folder;
}

uint64_t Fnv1a64(const char* text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char* byte = text; *byte != 0; ++byte) {
    // The cast stops bytes above 0x7F from sign-extending where char is signed, which would flip
    // the hash's upper bits.
    hash ^= static_cast<unsigned char>(*byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool IsPlainNameByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '.' || byte == '-' || byte == '_';
}

// The folder must not be empty, because back() needs a last byte; SetNamedLockDataFolder checks
// that first. "data\run" becomes "data/run/".
std::string WithTrailingSlash(std::string folder) {
  for (char& byte : folder) {
    if (byte == '\\') byte = '/';
  }
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

// The lock folder without its trailing '/', made when missing; empty when it cannot be
// used.
std::string EnsureLockFolder() {
  std::string data;
  {
    // Only the copy is made under the lock, so the file system calls below never hold up another
    // thread.
    std::lock_guard<std::mutex> lock(folderGuard);
    data = DataFolder();
  }
  // The data folder may be shared with other parts of the program: made when missing,
  // left as it is otherwise.
  FsError made = FsMakeDirectory(data.c_str(), kLockFolderMode);
  if (made != FsError::kNone && made != FsError::kExists) return std::string();
  std::string folder = data + kLockFolderName;
  made = FsMakeDirectory(folder.c_str(), kLockFolderMode);
  if (made == FsError::kNone) return folder;
  if (made != FsError::kExists) return std::string();
  FileStatus status;
  // An entry that was already there must pass the type and owner checks before its mode is
  // changed.
  if (FsLinkStat(folder.c_str(), &status) != FsError::kNone) return std::string();
  if (!IsDirectoryMode(status.mode) || status.ownerId != FsCurrentUserId()) {
    return std::string();
  }
  // 077 covers the group and other bits: 0777 leaves 077 and is tightened, 0700 leaves 0 and is
  // kept.
  if ((status.mode & 077) != 0 &&
      FsChangePermissions(folder.c_str(), kLockFolderMode) != FsError::kNone) {
    return std::string();
  }
  return folder;
}

}  // namespace

void SetNamedLockDataFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(folderGuard);
  DataFolder() = folder != nullptr && *folder != 0 ? WithTrailingSlash(folder)
                                                 : std::string(kDefaultLockDataFolder);
}

std::string NamedLockFileName(const char* name) {
  if (name == nullptr) name = "";
  std::string fileName;
  for (const char* byte = name; *byte != 0 && fileName.size() < kReadablePartMax; ++byte) {
    fileName.push_back(IsPlainNameByte(*byte) ? *byte : '_');
  }
  // The suffix takes 1 + 16 + 5 = 22 characters and a terminator, so 32 bytes hold it.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%016" PRIx64 ".lock", Fnv1a64(name));
  return fileName + suffix;
}

bool NamedLockFilePath(const char* name, std::string* path) {
  if (path == nullptr) return false;
  path->clear();
  std::string folder = EnsureLockFolder();
  if (folder.empty()) return false;
  *path = folder + "/" + NamedLockFileName(name);
  return true;
}
