// The protected-folder list of Linux and its matching rule.
#include "shared/platform/protected_folders.h"

#include <cstring>

namespace {

// Protected with everything inside them.
const char* const kProtectedTrees[] = {"bin", "boot", "dev", "etc", "proc", "sbin", "sys", "usr"};
// Protected themselves and one level down.
const char* const kProtectedParents[] = {"root", "run", "var"};

bool SameName(const char* name, size_t length, const char* listed) {
  return std::strlen(listed) == length && std::memcmp(name, listed, length) == 0;
}

}  // namespace

bool IsProtectedSystemFolder(const char* canonicalPath) {
  if (canonicalPath == nullptr || canonicalPath[0] != '/') return false;
  if (canonicalPath[1] == 0) return true;  // the root
  const char* first = canonicalPath + 1;
  const char* firstEnd = std::strchr(first, '/');
  size_t firstLength = firstEnd != nullptr ? static_cast<size_t>(firstEnd - first)
                                           : std::strlen(first);
  if (firstLength >= 3 && std::memcmp(first, "lib", 3) == 0) return true;
  for (const char* listed : kProtectedTrees) {
    if (SameName(first, firstLength, listed)) return true;
  }
  for (const char* listed : kProtectedParents) {
    if (!SameName(first, firstLength, listed)) continue;
    if (firstEnd == nullptr) return true;
    // One level down: no further '/' after the second part.
    return std::strchr(firstEnd + 1, '/') == nullptr;
  }
  return false;
}
