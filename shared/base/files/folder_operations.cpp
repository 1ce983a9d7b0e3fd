// The folder-wide free functions, each a walk of a CDirectoryScan.
#include "shared/base/files/folder_operations.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/directory_scan.h"

namespace {

// Deletes, measures and searches a folder, each function through its own CDirectoryScan and only
// after turning away a null or empty folder. The two deletes leave the whole job to the scan,
// refusals included, and pass on its answer. The statistics travel as a FolderStats behind
// ForEach's untyped user pointer, which AddToStats casts back.
struct FolderStats {
  TimeValue newest = 0;
  int32_t count = 0;
  int64_t size = 0;
};

void AddToStats(CFileSystemItem* item, void* user) {
  auto* stats = static_cast<FolderStats*>(user);
  // Counted before the kind test, so a folder raises the count but adds nothing to size or newest.
  ++stats->count;
  if (item->GetKind() != kItemKindFile) return;
  auto* file = static_cast<CDiskFile*>(item);
  stats->size += file->GetSize();
  TimeValue modified = file->GetModifiedTime(false, nullptr);
  if (modified > stats->newest) stats->newest = modified;
}

}  // namespace

bool DeleteFolderEntriesOlderThan(const char* folder, int64_t ageSeconds) {
  if (folder == nullptr || *folder == 0) return false;
  CDirectoryScan scan(folder);
  return scan.DeleteOlderThan(ageSeconds);
}

bool RemoveFolderTree(const char* folder) {
  if (folder == nullptr || *folder == 0) return false;
  CDirectoryScan scan(folder);
  return scan.Delete(false);
}

int64_t GetFolderStats(const char* folder, bool recursive, TimeValue* newest, int32_t* count,
                       int64_t* size) {
  FolderStats stats;
  // Without a folder the walk is skipped, and the outputs are still written, as zeros.
  if (folder != nullptr && *folder != 0) {
    CDirectoryScan scan(folder);
    scan.ForEach(AddToStats, &stats, recursive);
  }
  if (newest != nullptr) *newest = stats.newest;
  if (count != nullptr) *count = stats.count;
  if (size != nullptr) *size = stats.size;
  return stats.size;
}

char* FindFileInFolder(const char* pattern, const char* folder, bool recursive) {
  if (folder == nullptr || *folder == 0) return nullptr;
  CDirectoryScan scan(folder);
  scan.SetPattern(pattern);
  scan.SetFlags(recursive ? (kScanFiles | kScanFolders) : kScanFiles);
  char* found = nullptr;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    if (entry->GetKind() == kItemKindFile) {
      found = strdup(entry->GetPathOrEmpty());
    } else {
      // The sub-folder gets a scan of its own; a hit there is already a heap copy and passes up
      // unchanged.
      found = FindFileInFolder(pattern, entry->GetPath(), true);
    }
    // The entry goes back to the scan on a hit as well, which is why its path was copied first and
    // the break comes after.
    scan.RecycleEntry(&entry);
    if (found != nullptr) break;
  }
  return found;
}
