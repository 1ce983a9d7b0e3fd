// The archive client key (see archive_client_key.h).
#include "shared/web/archive/archive_client_key.h"

#include <cstring>

#include "shared/base/ciphers/random_hex.h"
#include "shared/base/files/directories.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

namespace {

constexpr uint32_t kKeyFileMode = 0600;
constexpr size_t kKeyLength = 2 * kArchiveClientKeyBytes;

bool IsWellFormedKey(const std::string& text) {
  if (text.size() != kKeyLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The key of the file (without a line end after it), or "".
std::string ReadKey(const char* path) {
  std::string text;
  if (!FsReadSmallFile(path, kKeyLength + 2, &text)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return IsWellFormedKey(text) ? text : "";
}

// Writes a new key under a name of its own beside the file, then gives it the file's
// name unless the file is there already: a reader never sees half a key, and of two
// programs that make one at once, the first keeps its key and the second takes it.
bool MakeKey(const char* path) {
  CStr key;
  CStr suffix;
  if (!RandomHexText(kArchiveClientKeyBytes, key) || !RandomHexText(8, suffix)) return false;
  const std::string temporary = std::string(path) + "." + suffix.GetTextOrEmpty() + ".new";
  FsError error = FsError::kNone;
  const int descriptor = FsOpenDescriptor(temporary.c_str(), kFsOpenWrite | kFsOpenCreate | kFsOpenExclusive |
                                                                  kFsOpenNoFollow,
                                          kKeyFileMode, &error);
  if (descriptor < 0) return false;
  const std::string line = std::string(key.GetTextOrEmpty()) + "\n";
  const bool written = FsWriteDescriptor(descriptor, line.data(), line.size()) == static_cast<int64_t>(line.size()) &&
                       FsSyncDescriptor(descriptor);
  const bool closed = FsCloseDescriptor(descriptor);
  const FsError renamed = written && closed ? FsRename(temporary.c_str(), path, FsRenameMode::kNoReplace)
                                            : FsError::kOther;
  if (renamed != FsError::kNone) FsRemoveFile(temporary.c_str());
  return renamed == FsError::kNone || renamed == FsError::kExists;
}

}  // namespace

bool LoadArchiveClientKey(const char* path, std::string& key) {
  key.clear();
  if (path == nullptr || *path == '\0') return false;
  FileStatus status;
  if (FsLinkStat(path, &status) != FsError::kNone) {
    const std::string file(path);
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateDirectoryPath(file.substr(0, slash).c_str(), kPrivateFolderMode);
    if (!MakeKey(path)) return false;
  }
  key = ReadKey(path);
  return !key.empty();
}

bool IsArchiveClientKey(const char* presented, const std::string& key) {
  if (presented == nullptr || key.empty()) return false;
  return ConstantTimeEqual(presented, std::strlen(presented), key.data(), key.size());
}
