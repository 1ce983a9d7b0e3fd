// CDirectoryScan: a folder that hands out its entries as CDiskFile and CDirectoryScan
// objects, and the folder-wide operations built on that walk: delete everything or
// everything older than an age, copy or move a tree, count, visit every item, copy or
// delete the files that match a pattern.
//
// Interface: construction on a folder; SetFolder, SetPattern, SetFlags; the walk First,
// Next, Close and RecycleEntry / RecycleFileEntry; the virtual operations of
// CFileSystemItem, then DeleteOlderThan and Create; IsEmpty, CountFiles, CountFolders,
// ForEach, CopyTo, MoveTo, CopyMatchingFiles, DeleteMatchingFiles.
//
// The walk: First reads the whole folder at once and hands its names out sorted the way
// NTFS lists a folder (case-insensitive), because queue order follows listing order;
// entries created or removed during a walk do not change it. Files (kScanFiles) and
// folders (kScanFolders) are returned as the flags say; a pattern (WildcardMatchAll,
// case-insensitive, parts joined by " + " must all match) filters file names only.
//
// Ownership of entries: the scan keeps one spare file and one spare folder. A file entry
// may be the spare file itself, which the scan still owns: it is reused (with a new
// path) by the next file the walk returns. Folder entries and new file entries belong to
// the caller. Callers give every entry back with RecycleEntry before asking for the next
// one (the entry is released, kept as the spare or deleted, and the caller's pointer is
// cleared); a caller that never gives entries back deletes them itself, and then none of
// them is ever the spare.
//
// Security: a symbolic link in the folder is a file entry (the link), never a folder, so
// deletes, copies and moves stay inside the tree they were given and never follow a link
// out of it; deleting a link removes the link. DeleteOlderThan (and through it Delete and
// the free functions of folder_operations.h) refuses protected system folders
// (IsProtectedSystemPath), and First refuses the root.
#ifndef SHARED_BASE_FILES_DIRECTORY_SCAN_H
#define SHARED_BASE_FILES_DIRECTORY_SCAN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/files/disk_file.h"
#include "shared/base/files/file_system_item.h"
#include "shared/platform/file_system.h"

class CXStr;

inline constexpr int32_t kScanFiles = 0x1;
inline constexpr int32_t kScanFolders = 0x2;
inline constexpr int32_t kScanDefaultFlags = 0xFFFFFF;
inline constexpr int32_t kScanRecursiveFlags = 0xFFFFFFF;
// The folder mode of sub-folders that moves and pattern copies create.
inline constexpr uint32_t kScanFolderMode = 0x1C0;

// Called by ForEach with each item and the caller's pointer.
using ForEachCallback = void (*)(CFileSystemItem* item, void* user);

class CDirectoryScan : public CFileSystemItem {
 public:
  CDirectoryScan();
  // The path with separators made '/' and a trailing '/' (EnsureTrailingBackslash).
  explicit CDirectoryScan(const char* path);
  ~CDirectoryScan() override;

  // As the constructor: separators made '/', a trailing '/' ensured; null clears.
  void SetPath(const char* newPath) override;
  // The folder's own last-write time (0 for an empty path); with withEntries the newest
  // last-write time among its items ("." and ".." count as the folder) replaces it when
  // newer, and *count (when given) grows by one per item, "." and ".." included.
  TimeValue GetModifiedTime(bool withEntries, int32_t* count) override;
  // Closes the walk, deletes both spares, frees path and pattern, and puts the flags and
  // the entry count back to their first values.
  void Release() override;
  // DeleteOlderThan(-1), then the folder itself; true when the folder was removed.
  bool Delete(bool ignored) override;
  // The folder can be read.
  bool Exists() override;
  // Deletes every entry (ageSeconds -1) or every entry last written more than ageSeconds
  // ago; a folder entry goes with its whole tree. False (nothing deleted) for a protected
  // system folder; else true.
  virtual bool DeleteOlderThan(int64_t ageSeconds);
  // CreateDirectoryPath(path, mode).
  virtual bool Create(uint32_t mode);

  // False for a null or empty path; else SetPath, and whether the folder can be read
  // (the path is set either way, so that a caller may create the folder next).
  bool SetFolder(const char* path);
  // Replaces the pattern by a copy; null clears it.
  void SetPattern(const char* newPattern);
  const char* GetPattern() const { return pattern; }
  int32_t GetFlags() const { return flags; }
  void SetFlags(int32_t newFlags) { flags = newFlags; }
  // Entries returned by the current walk; -1 before the first.
  int32_t GetEntryCount() const { return entryCount; }

  // The first entry, or null (no path, the root, an unreadable or empty folder).
  CFileSystemItem* First();
  // The next entry (First when no walk is open), or null at the end (the walk closed).
  CFileSystemItem* Next();
  // Ends the walk; true.
  bool Close();
  // Gives an entry back: released, kept as the spare of its kind (the previous spare is
  // deleted) unless it is that spare already; *entry := null. Nothing for null.
  void RecycleEntry(CFileSystemItem** entry);
  // The form for walks that return files only.
  void RecycleFileEntry(CFileSystemItem** entry);

  bool IsEmpty();
  int32_t CountFiles(bool recursive);
  int32_t CountFolders(bool recursive);
  // Files go to callback; with recursive every sub-folder (walked with this scan's
  // pattern) too, and the flags are widened for the walk. Last, when the flags ask for
  // folders, the scan itself goes to callback.
  void ForEach(ForEachCallback callback, void* user, bool recursive);
  // Copies every file and sub-folder to the same place under target. With createFolder
  // the folders are created (empty ones too). True.
  bool CopyTo(const char* target, bool createFolder, bool clearReadOnly, bool overwrite,
              uint32_t folderMode);
  // Moves every file (replacing) and sub-folder to the same place under target; the
  // emptied folders stay. With createFolder a missing target is created first (false
  // when that fails). False when any move failed; the walk goes on regardless.
  bool MoveTo(const char* target, bool createFolder, bool clearReadOnly, bool overwrite,
              uint32_t folderMode);
  // Copies the matching files (not in sub-folders) into targetFolder, creating it and
  // replacing read-only and existing targets. False when any copy failed.
  bool CopyMatchingFiles(const char* matchPattern, const char* targetFolder);
  // Deletes the matching files (not in sub-folders). True.
  bool DeleteMatchingFiles(const char* matchPattern);

 private:
  // Turns one listed name into an entry; *failed is set when memory ran out.
  CFileSystemItem* MakeEntry(const FsDirectoryEntry& item, bool* failed);
  CFileSystemItem* NextFromListing();
  // The path under target that corresponds to the entry's path under this folder.
  bool MapToTarget(const CFileSystemItem* entry, const CXStr& target, CXStr& mapped) const;
  // Replaces pattern and flags for a walk; the previous ones come back with Restore.
  struct SavedFilter {
    char* pattern;
    int32_t flags;
  };
  SavedFilter ReplaceFilter(const char* newPattern, int32_t newFlags);
  void RestoreFilter(SavedFilter saved);

  int32_t entryCount = -1;
  char* pattern = nullptr;  // malloc'ed, or null
  int32_t flags = kScanDefaultFlags;
  // The open walk: the folder's listing and the next index in it; null when closed.
  std::unique_ptr<std::vector<FsDirectoryEntry>> listing;
  size_t nextIndex = 0;
  std::unique_ptr<CDiskFile> spareFile;
  std::unique_ptr<CDirectoryScan> spareFolder;
};

#endif  // SHARED_BASE_FILES_DIRECTORY_SCAN_H
