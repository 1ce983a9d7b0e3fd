// CFileSystemItem: the common base of a file (CDiskFile, disk_file.h) and a folder
// (CDirectoryScan, directory_scan.h), as the folder walks hand them out.
//
// Interface: the kind (kItemKindFile, kItemKindFolder, or kItemKindNotSet), the path
// (an owned copy, or null), and the virtual operations every item has: SetPath,
// GetModifiedTime, Release (drop open handles and caches), Delete (remove from disk) and
// Exists.
#ifndef SHARED_BASE_FILES_FILE_SYSTEM_ITEM_H
#define SHARED_BASE_FILES_FILE_SYSTEM_ITEM_H

#include <cstdint>

#include "shared/base/time/time_value.h"

inline constexpr int32_t kItemKindNotSet = -1;
inline constexpr int32_t kItemKindFile = 1;
inline constexpr int32_t kItemKindFolder = 2;

class CFileSystemItem {
 public:
  virtual ~CFileSystemItem();
  CFileSystemItem(const CFileSystemItem&) = delete;
  CFileSystemItem& operator=(const CFileSystemItem&) = delete;

  // Replaces the path by a copy; null clears it.
  virtual void SetPath(const char* newPath);
  // The item's last-write time (for a folder, withEntries also weighs its entries and
  // counts them into *count when count is given); 0 when it cannot be read.
  virtual TimeValue GetModifiedTime(bool withEntries, int32_t* count) = 0;
  virtual void Release() = 0;
  virtual bool Delete(bool flag) = 0;
  virtual bool Exists() = 0;

  int32_t GetKind() const { return kind; }
  // The path, or null when none is set.
  const char* GetPath() const { return path; }
  // The path, or "" when none is set.
  const char* GetPathOrEmpty() const { return path != nullptr ? path : ""; }

 protected:
  explicit CFileSystemItem(int32_t itemKind) : kind(itemKind) {}
  // Frees the path (path := null).
  void ClearPath();

 private:
  int32_t kind;
  char* path = nullptr;  // malloc'ed
};

#endif  // SHARED_BASE_FILES_FILE_SYSTEM_ITEM_H
