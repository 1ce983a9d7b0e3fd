// CFileSystemItem's path handling.
#include "shared/base/files/file_system_item.h"

#include <cstdlib>
#include <cstring>

CFileSystemItem::~CFileSystemItem() { ClearPath(); }

void CFileSystemItem::SetPath(const char* newPath) {
  // The new path may be this item's own text.
  char* copy = newPath != nullptr ? strdup(newPath) : nullptr;
  ClearPath();
  path = copy;
}

void CFileSystemItem::ClearPath() {
  std::free(path);
  path = nullptr;
}
