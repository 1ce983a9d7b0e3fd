// CDirectoryScan: walks over a snapshot of the folder's listing, and the folder-wide
// operations built on them.
#include "shared/base/files/directory_scan.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/protected_paths.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/cached_clock.h"

namespace {

// How long MoveTo waits after it has created the target folder, before it moves the first entry.
constexpr int32_t kFolderSettleMs = 50;

// True for null, for an empty text and for separators alone, such as "//". First refuses such
// paths, so the operations built on it find no entries in the root.
bool IsRootOrEmpty(const char* path) {
  if (path == nullptr) return true;
  for (const char* c = path; *c != 0; ++c) {
    if (*c != '/' && *c != '\\') return false;
  }
  return true;
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// These casts give null for an item of the other kind; callers choose between file and folder by
// that.
CDiskFile* AsFile(CFileSystemItem* item) { return dynamic_cast<CDiskFile*>(item); }
CDirectoryScan* AsFolder(CFileSystemItem* item) { return dynamic_cast<CDirectoryScan*>(item); }

}  // namespace

CDirectoryScan::CDirectoryScan() : CFileSystemItem(kItemKindFolder) {}

CDirectoryScan::CDirectoryScan(const char* path) : CFileSystemItem(kItemKindFolder) {
  SetPath(path);
}

// The pattern comes from strdup and so needs free, not delete.
CDirectoryScan::~CDirectoryScan() { std::free(pattern); }

// The stored path gets a trailing separator because MakeEntry and GetModifiedTime append entry
// names to it directly, and MapToTarget cuts it off as a prefix.
void CDirectoryScan::SetPath(const char* newPath) {
  if (newPath == nullptr) {
    CFileSystemItem::SetPath(nullptr);
    return;
  }
  CXStr folder(newPath);
  EnsureTrailingBackslash(folder);
  CFileSystemItem::SetPath(folder.GetTextOrEmpty());
}

// The path is stored even when the answer is false, so a folder that does not exist yet can still
// be made with Create.
bool CDirectoryScan::SetFolder(const char* path) {
  if (path == nullptr || *path == 0) return false;
  SetPath(path);
  return Exists();
}

void CDirectoryScan::SetPattern(const char* newPattern) {
  // The copy is made before the old text is freed, so the scan's own pattern may be passed in.
  char* copy = newPattern != nullptr ? strdup(newPattern) : nullptr;
  std::free(pattern);
  pattern = copy;
}

// Gives the folder's own time or, with entries, the newest time among it and its direct entries;
// subfolders are not entered. The count is added to, not set, so the caller must give it a start
// value, and it includes any dot entries listed.
TimeValue CDirectoryScan::GetModifiedTime(bool withEntries, int32_t* count) {
  const char* path = GetPath();
  if (path == nullptr || *path == 0) return 0;
  TimeValue result = GetPathModifiedTime(path);
  if (!withEntries) return result;
  std::vector<FsDirectoryEntry> items;
  if (FsReadDirectory(path, &items) != FsError::kNone) return result;
  TimeValue newest = result;
  CXStr itemPath;
  for (const FsDirectoryEntry& item : items) {
    if (count != nullptr) ++*count;
    if (IsDotEntry(item.name)) continue;  // the folder itself, already in result
    itemPath.SetText(path);
    itemPath.Append(item.name.c_str());
    FileStatus status;
    // The first query follows a link; the second takes the link's own time when its target cannot
    // be reached.
    if (FsStat(itemPath.GetTextOrEmpty(), &status) == FsError::kNone ||
        FsLinkStat(itemPath.GetTextOrEmpty(), &status) == FsError::kNone) {
      if (status.modifiedTime > newest) newest = status.modifiedTime;
    }
  }
  return newest;
}

// Brings the scan back to a reusable state, which RecycleEntry needs before it keeps one as a
// spare. Pattern and flags must go too, or the next folder would inherit the filter of the last
// one. An entryCount of -1 means that no walk has been made.
void CDirectoryScan::Release() {
  Close();
  spareFile.reset();
  spareFolder.reset();
  ClearPath();
  SetPattern(nullptr);
  flags = kScanDefaultFlags;
  entryCount = -1;
}

bool CDirectoryScan::Delete(bool) {
  // The folder is emptied first, through the current flags and pattern, so files they leave out
  // stay. DeleteOlderThan does not report entries that could not be deleted; the result of
  // removing the folder decides.
  if (!DeleteOlderThan(-1)) return false;
  return GetPath() != nullptr && FsRemoveDirectory(GetPath()) == FsError::kNone;
}

bool CDirectoryScan::Exists() { return IsPathReadable(GetPath()); }

// An age of -1 deletes every entry the walk gives. Otherwise, at time 1000000 an age of 3600 sets
// the cutoff to 996400: an entry of 996399 goes, one of 996400 stays. A subfolder is judged by its
// own time alone and, when old enough, is deleted with its content whatever the age of that. Since
// this goes through the same method, the check for protected paths is repeated at each level.
bool CDirectoryScan::DeleteOlderThan(int64_t ageSeconds) {
  if (IsProtectedSystemPath(GetPath())) return false;
  const TimeValue cutoff = ageSeconds == -1 ? -1 : ReadSystemClock() - ageSeconds;
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    if (cutoff == -1 || entry->GetModifiedTime(false, nullptr) < cutoff) entry->Delete(false);
    RecycleEntry(&entry);
  }
  entryCount = 0;
  return true;
}

bool CDirectoryScan::Create(uint32_t mode) { return CreateDirectoryPath(GetPath(), mode); }

// Starts a new walk and drops a running one. The whole listing is read up front, so callers may
// delete or move entries while they walk. Null means no entry passed the filter, but also a
// refused path, an unreadable folder or lack of memory.
CFileSystemItem* CDirectoryScan::First() {
  Close();
  const char* path = GetPath();
  if (IsRootOrEmpty(path)) return nullptr;
  entryCount = 0;
  listing.reset(new (std::nothrow) std::vector<FsDirectoryEntry>());
  if (listing == nullptr) return nullptr;
  if (FsReadDirectory(path, listing.get()) != FsError::kNone) {
    listing.reset();
    return nullptr;
  }
  nextIndex = 0;
  return NextFromListing();
}

CFileSystemItem* CDirectoryScan::Next() {
  // The end of a walk closes the listing, so a further call after null begins again at the first
  // entry. Loops must stop at the first null.
  if (listing == nullptr) return First();
  return NextFromListing();
}

CFileSystemItem* CDirectoryScan::NextFromListing() {
  while (nextIndex < listing->size()) {
    bool failed = false;
    CFileSystemItem* entry = MakeEntry((*listing)[nextIndex++], &failed);
    if (failed) break;  // out of memory: the walk ends as at the end of the folder
    if (entry != nullptr) {
      // Only entries handed out are counted, not those the filter passed over.
      ++entryCount;
      return entry;
    }
  }
  Close();
  return nullptr;
}

bool CDirectoryScan::Close() {
  listing.reset();
  nextIndex = 0;
  return true;
}

// Null has two meanings: with failed unset the filter left the entry out and the walk goes on,
// with failed set memory ran out and the walk ends. The pattern applies to files only; folders
// pass it whatever their name, so recursive walks can look for matches below them.
CFileSystemItem* CDirectoryScan::MakeEntry(const FsDirectoryEntry& item, bool* failed) {
  if (item.isDirectory) {
    // Dot entries would lead a recursive walk back into the same folder and up into its parent.
    if ((flags & kScanFolders) == 0 || IsDotEntry(item.name)) return nullptr;
  } else {
    if ((flags & kScanFiles) == 0) return nullptr;
    if (pattern != nullptr && !WildcardMatchAll(pattern, item.name.c_str(), false)) {
      return nullptr;
    }
  }
  CXStr path(GetPath());
  int32_t expected = path.GetLength() + static_cast<int32_t>(item.name.size());
  // Append answers the new length. A path of 10 and a name of 5 must give 15; a shorter result
  // would be a cut path, which could name a different file.
  if (path.Append(item.name.c_str()) != expected) {
    *failed = true;
    return nullptr;
  }
  if (item.isDirectory) {
    if (spareFolder != nullptr) {
      spareFolder->SetPath(path.GetTextOrEmpty());
      return spareFolder.release();  // the caller owns it now; the spare slot is empty
    }
    auto* folder = new (std::nothrow) CDirectoryScan(path.GetTextOrEmpty());
    if (folder == nullptr) *failed = true;
    return folder;
  }
  // Once a file entry has been recycled, later file entries are the same object with a new path.
  // Callers therefore must not keep an entry after recycling it, and must hand it back through
  // RecycleEntry instead of deleting it.
  if (spareFile != nullptr) {
    spareFile->SetPath(path.GetTextOrEmpty());
    return spareFile.get();  // still the scan's own
  }
  auto* file = new (std::nothrow) CDiskFile(path.GetTextOrEmpty());
  if (file == nullptr) *failed = true;
  return file;
}

// Ends the caller's use of an entry: its pointer is cleared, and the object is emptied and kept as
// the spare for the next entry of its kind, which saves an allocation per entry.
void CDirectoryScan::RecycleEntry(CFileSystemItem** entry) {
  if (entry == nullptr || *entry == nullptr) return;
  CFileSystemItem* item = *entry;
  *entry = nullptr;
  item->Release();
  if (CDiskFile* file = AsFile(item)) {
    // A file may already be the spare. Resetting the slot to the pointer it holds would delete the
    // object and leave the slot pointing at it.
    if (file != spareFile.get()) spareFile.reset(file);
  } else if (CDirectoryScan* folder = AsFolder(item)) {
    if (folder != spareFolder.get()) spareFolder.reset(folder);
  } else {
    delete item;
  }
}

void CDirectoryScan::RecycleFileEntry(CFileSystemItem** entry) { RecycleEntry(entry); }

// Empty means that the current flags and pattern let nothing through, so a folder with only
// filtered files counts as empty, as does one that cannot be read. A walk in progress is lost.
bool CDirectoryScan::IsEmpty() {
  CFileSystemItem* entry = First();
  if (entry == nullptr) return true;
  RecycleEntry(&entry);
  Close();
  return false;
}

int32_t CDirectoryScan::CountFiles(bool recursive) {
  int32_t count = 0;
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    if (entry->GetKind() == kItemKindFile) {
      ++count;
    } else if (recursive) {
      // The subfolder counts with its own flags and without this scan's pattern, which is not
      // handed down. Folders are reached only when the flags of this scan admit them.
      count += AsFolder(entry)->CountFiles(true);
    }
    RecycleEntry(&entry);
  }
  return count;
}

int32_t CDirectoryScan::CountFolders(bool recursive) {
  int32_t count = 0;
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    if (entry->GetKind() == kItemKindFolder) {
      ++count;
      // The subfolder itself was counted above, so a chain a/b/c below this folder gives 1 + 1 + 1
      // = 3.
      if (recursive) count += AsFolder(entry)->CountFolders(true);
    }
    RecycleEntry(&entry);
  }
  return count;
}

// Reports files as the walk meets them, each subfolder's content at its place in the listing, and
// the folder itself last. A callback thus sees a folder only after everything in it.
void CDirectoryScan::ForEach(ForEachCallback callback, void* user, bool recursive) {
  const int32_t savedFlags = flags;
  if (recursive) flags = kScanRecursiveFlags;
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    if (entry->GetKind() == kItemKindFile) {
      if (callback != nullptr) callback(entry, user);
    } else if (recursive) {
      CDirectoryScan* folder = AsFolder(entry);
      // The subfolder gets its own copy of the pattern, which its Release frees when the entry is
      // recycled.
      folder->SetPattern(pattern);
      folder->ForEach(callback, user, true);
    }
    RecycleEntry(&entry);
  }
  flags = savedFlags;
  // The flags from before the call decide this, not the recursive ones, so a caller that asked for
  // files alone does not get this folder reported.
  if ((savedFlags & kScanFolders) != 0 && callback != nullptr) callback(this, user);
}

bool CDirectoryScan::MapToTarget(const CFileSystemItem* entry, const CXStr& target,
                                 CXStr& mapped) const {
  // Entry paths are this folder's path followed by the entry's name; only that leading
  // part is replaced, wherever else the same text may occur in the path.
  const char* folder = GetPathOrEmpty();
  const char* path = entry->GetPathOrEmpty();
  size_t folderLength = std::strlen(folder);
  // For folder "/a/", entry "/a/a/x" and target "/b/" the result is "/b/a/x"; the second "a"
  // stays.
  if (std::strncmp(path, folder, folderLength) != 0) return false;
  mapped.Assign(target);
  mapped.Append(path + folderLength);
  return true;
}

bool CDirectoryScan::CopyTo(const char* target, bool createFolder, bool clearReadOnly,
                            bool overwrite, uint32_t folderMode) {
  if (target == nullptr) return true;
  CXStr targetFolder(target);
  EnsureTrailingBackslash(targetFolder);
  if (createFolder) CreateDirectoryPath(targetFolder.GetTextOrEmpty(), folderMode);
  CXStr mapped;
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    if (MapToTarget(entry, targetFolder, mapped)) {
      if (CDiskFile* file = AsFile(entry)) {
        file->CopyTo(mapped.GetTextOrEmpty(), createFolder, clearReadOnly, overwrite, folderMode);
      } else if (CDirectoryScan* folder = AsFolder(entry)) {
        folder->CopyTo(mapped.GetTextOrEmpty(), createFolder, clearReadOnly, overwrite,
                       folderMode);
      }
    }
    RecycleEntry(&entry);
  }
  // Failures of single copies are not passed on: the answer is true even when some of them failed.
  return true;
}

// Moves the files and repeats the folder structure at the target; the source folders themselves
// stay behind. A failed entry does not stop the walk, but makes the answer false.
bool CDirectoryScan::MoveTo(const char* target, bool createFolder, bool clearReadOnly,
                            bool overwrite, uint32_t folderMode) {
  if (target == nullptr) return false;
  CXStr targetFolder(target);
  EnsureTrailingBackslash(targetFolder);
  // A target that is already there is used at once; only a newly made one costs the wait.
  if (createFolder && !IsPathReadable(targetFolder.GetTextOrEmpty())) {
    if (!CreateDirectoryPath(targetFolder.GetTextOrEmpty(), folderMode)) return false;
    SleepMs(kFolderSettleMs);
  }
  bool allMoved = true;
  CXStr mapped;
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    bool moved = false;
    if (MapToTarget(entry, targetFolder, mapped)) {
      if (CDiskFile* file = AsFile(entry)) {
        moved = file->MoveTo(mapped.GetTextOrEmpty());
      } else if (CDirectoryScan* folder = AsFolder(entry)) {
        moved = folder->MoveTo(mapped.GetTextOrEmpty(), createFolder, clearReadOnly, overwrite,
                               kScanFolderMode);
      }
    }
    if (!moved) allMoved = false;
    RecycleEntry(&entry);
  }
  return allMoved;
}

CDirectoryScan::SavedFilter CDirectoryScan::ReplaceFilter(const char* newPattern,
                                                          int32_t newFlags) {
  // The old pattern passes into the saved filter without being freed, which is why SetPattern is
  // not used here. RestoreFilter must follow, or that text is lost and the scan keeps the
  // temporary filter.
  SavedFilter saved{pattern, flags};
  pattern = newPattern != nullptr ? strdup(newPattern) : nullptr;
  flags = newFlags;
  return saved;
}

void CDirectoryScan::RestoreFilter(SavedFilter saved) {
  std::free(pattern);
  pattern = saved.pattern;
  flags = saved.flags;
}

bool CDirectoryScan::CopyMatchingFiles(const char* matchPattern, const char* targetFolder) {
  if (targetFolder == nullptr) return false;
  CXStr folder(targetFolder);
  EnsureTrailingBackslash(folder);
  // With files alone admitted, subfolders are neither entered nor copied. No return may stand
  // between this call and RestoreFilter.
  SavedFilter saved = ReplaceFilter(matchPattern, kScanFiles);
  bool allCopied = true;
  CXStr name;
  CXStr destination;
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    // The file's name: its path from behind the last separator on.
    name.SetText(entry->GetPath());
    const char* slash = std::strrchr(name.GetTextOrEmpty(), '/');
    if (slash != nullptr) name.TruncateAtPtr(slash + 1);
    destination.Assign(folder);
    destination.AppendStr(name);
    CDiskFile* file = AsFile(entry);
    // The three true arguments ask for missing folders to be created, read-only to be cleared and
    // existing files to be overwritten. One failure does not keep the remaining files from being
    // tried.
    if (file == nullptr ||
        !file->CopyTo(destination.GetTextOrEmpty(), true, true, true, kScanFolderMode)) {
      allCopied = false;
    }
    RecycleEntry(&entry);
  }
  RestoreFilter(saved);
  return allCopied;
}

// Works on this folder's own files only. A null pattern matches all of them, and the answer is
// true even if a deletion failed.
bool CDirectoryScan::DeleteMatchingFiles(const char* matchPattern) {
  SavedFilter saved = ReplaceFilter(matchPattern, kScanFiles);
  for (CFileSystemItem* entry = First(); entry != nullptr; entry = Next()) {
    entry->Delete(false);
    RecycleEntry(&entry);
  }
  RestoreFilter(saved);
  return true;
}
