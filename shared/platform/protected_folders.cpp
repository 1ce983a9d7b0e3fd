// The protected-folder list of Linux and its matching rule.
#include "shared/platform/protected_folders.h"

#include <cstring>

namespace {

// System software and the kernel's interfaces: never a program's own folder.
const char* const kSystemTrees[] = {"bin", "boot", "dev", "etc", "proc", "sbin", "sys", "usr"};
// Protected too, but a program may be installed below the folders directly inside them
// (/var/lib/<program>, /root/<program>).
const char* const kDataParents[] = {"root", "run", "var"};

bool SameName(const char* name, size_t length, const char* listed) {
  return std::strlen(listed) == length && std::memcmp(name, listed, length) == 0;
}

// The first part of an absolute path and its length; end points at the '/' after it or
// is null.
size_t FirstPart(const char* path, const char** end) {
  const char* first = path + 1;
  *end = std::strchr(first, '/');
  return *end != nullptr ? static_cast<size_t>(*end - first) : std::strlen(first);
}

bool IsInList(const char* name, size_t length, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (SameName(name, length, list[i])) return true;
  }
  return false;
}

bool IsSystemTreeName(const char* name, size_t length) {
  if (length >= 3 && std::memcmp(name, "lib", 3) == 0) return true;
  return IsInList(name, length, kSystemTrees, sizeof(kSystemTrees) / sizeof(kSystemTrees[0]));
}

// Whether a program's own folder may exempt what lies below it.
bool IsDeepEnoughOwnFolder(const char* folder) {
  if (folder == nullptr || folder[0] != '/' || folder[1] == 0) return false;
  const char* end = nullptr;
  const size_t length = FirstPart(folder, &end);
  if (IsSystemTreeName(folder + 1, length)) return false;
  if (IsInList(folder + 1, length, kDataParents, sizeof(kDataParents) / sizeof(kDataParents[0]))) {
    // At least two parts below /var, /root or /run (a trailing '/' is no part).
    if (end == nullptr || end[1] == 0) return false;
    const char* second = std::strchr(end + 1, '/');
    return second != nullptr && second[1] != 0;
  }
  return true;
}

bool IsStrictlyInside(const char* path, const char* folder) {
  size_t length = std::strlen(folder);
  while (length > 1 && folder[length - 1] == '/') --length;
  return std::strncmp(path, folder, length) == 0 && path[length] == '/' && path[length + 1] != 0;
}

}  // namespace

bool IsProtectedSystemFolder(const char* canonicalPath) {
  if (canonicalPath == nullptr || canonicalPath[0] != '/') return false;
  if (canonicalPath[1] == 0) return true;  // the root
  const char* end = nullptr;
  const size_t length = FirstPart(canonicalPath, &end);
  return IsSystemTreeName(canonicalPath + 1, length) ||
         IsInList(canonicalPath + 1, length, kDataParents,
                  sizeof(kDataParents) / sizeof(kDataParents[0]));
}

bool IsProtectedSystemFolderFor(const char* canonicalPath, const char* canonicalOwnFolder) {
  if (!IsProtectedSystemFolder(canonicalPath)) return false;
  return !(IsDeepEnoughOwnFolder(canonicalOwnFolder) &&
           IsStrictlyInside(canonicalPath, canonicalOwnFolder));
}
