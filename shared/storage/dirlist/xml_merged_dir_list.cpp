// CXMLMergedDirList: collecting both folders' entries and writing them merged (see
// xml_merged_dir_list.h).
#include "shared/storage/dirlist/xml_merged_dir_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "shared/base/files/disk_file.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/platform/file_system.h"

namespace {

constexpr int32_t kItemTableBuckets = 1024;
// Takes the entry's kind out of an item value. Kinds must stay below 16, because kFromOverlay is
// the next bit: 17 is kind 1 from the overlay.
constexpr intptr_t kKindMask = 0xF;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The form in which excluded paths are kept and looked up: '/' separators, no leading
// "./" and no trailing separator.
void ExcludeKey(const char* path, CXStr& key) {
  while (path[0] == '.' && IsSeparator(path[1])) path += 2;
  // Example: "./web\js/" becomes "web/js". A path made only of separators becomes empty, and the
  // callers skip an empty key.
  size_t length = strlen(path);
  while (length > 0 && IsSeparator(path[length - 1])) --length;
  key.SetBytes(static_cast<int32_t>(length), path);
  for (char* c = key.Data(); c != nullptr && *c != 0; ++c) {
    if (*c == '\\') *c = '/';
  }
}

// A plain byte comparison that relies on folder ending with '/': "web/" does not match
// "webui/a.htm". A null folder matches nothing.
bool StartsWith(const char* path, const char* folder) {
  return folder != nullptr && strncmp(path, folder, strlen(folder)) == 0;
}

// Relative paths in byte order: upper-case names sort before lower-case ones.
bool CompareItemNames(const CNamedItem* a, const CNamedItem* b) {
  return strcmp(a->key, b->key) < 0;
}

}  // namespace

CXMLMergedDirList::~CXMLMergedDirList() = default;

// The old overlay is dropped first, so a failed call leaves no overlay instead of the previous
// one. Walk reads the overlay, so a change shows at the next walk.
int32_t CXMLMergedDirList::SetOverlayFolder(const char* folder) {
  overlay.reset();
  overlayResolved.Empty();
  if (folder == nullptr || *folder == 0) return -1;
  overlay = OpenListedFolder(folder, &overlayResolved);
  return overlay ? 0 : -2;
}

int32_t CXMLMergedDirList::SetExcludes(const CXSZList* list) {
  // A new table replaces the earlier excludes. Unlike items, it keeps the table's default of
  // ignoring case. If the allocation fails, the loop is skipped and MarkEnabled marks nothing.
  excluded.reset(new (std::nothrow) CNameHashTable(kItemTableBuckets));
  for (int32_t index = 0; excluded && list != nullptr && index < list->GetCount(); ++index) {
    const char* text = list->GetAt(index);
    if (text == nullptr) continue;
    CXStr key;
    ExcludeKey(text, key);
    if (key.IsNotEmpty()) excluded->AddName(key.GetTextOrEmpty());
  }
  return 0;
}

void CXMLMergedDirList::Walk() {
  if (items) {
    items->ResetAll();
  } else {
    items.reset(new (std::nothrow) CNameHashTable(kItemTableBuckets));
    if (!items) return;
    items->caseSensitive = 1;  // file names on Linux differ by case
  }
  // Reset before each of the two walks, so the depth limit counts from the overlay and from the
  // root separately.
  depth = 0;
  // The overlay must come first: CollectItem keeps the first entry for a relative path, and this
  // is what makes the overlay hide the root.
  if (overlay) WalkFolder(overlay.get());
  depth = 0;
  if (root) WalkFolder(root.get());
}

// Example: with root "web/" and overlay "web/js/", "web/js/x.js" begins with both and belongs to
// the overlay, as 7 is more than 4. With equal paths the root wins.
bool CXMLMergedDirList::IsInOverlay(const char* path) const {
  const char* overlayPath = overlay ? overlay->GetPath() : nullptr;
  const char* rootPath = root ? root->GetPath() : nullptr;
  // Also ends the call when there is no overlay, so overlayPath is not null in the next line.
  if (!StartsWith(path, overlayPath)) return false;
  return !StartsWith(path, rootPath) || strlen(overlayPath) > strlen(rootPath);
}

void CXMLMergedDirList::GetRelativePath(const char*& path) const {
  if (IsInOverlay(path)) {
    path += strlen(overlay->GetPath());
  } else if (root && StartsWith(path, root->GetPath())) {
    path += strlen(root->GetPath());
  }
}

// A link in one folder may lead to a file in the other, so both are accepted.
bool CXMLMergedDirList::IsInsideListedFolders(const char* resolvedPath) const {
  return CXMLDirList::IsInsideListedFolders(resolvedPath) ||
         IsPathInsideFolder(resolvedPath, overlayResolved);
}

void CXMLMergedDirList::CollectItem(CFileSystemItem* entry) {
  if (!items) return;
  const char* path = entry->GetPathOrEmpty();
  const char* relative = path;
  GetRelativePath(relative);
  // The walked folders themselves have no relative path; an entry already collected
  // from the overlay hides the root's.
  if (*relative == 0 || items->Find(relative) != nullptr) return;
  // Kind and origin are packed into the table's pointer-sized value; it is not an address and must
  // not be dereferenced.
  intptr_t value = entry->GetKind() + (IsInOverlay(path) ? kFromOverlay : 0);
  items->AddNameValue(relative, reinterpret_cast<void*>(value));
}

void CXMLMergedDirList::WriteItems() {
  if (!items) return;
  // Buckets are in hash order, so the items are gathered for sorting. The pointers belong to the
  // table, which must stay unchanged until the last item is written.
  std::vector<CNamedItem*> collected;
  for (int32_t index = 0; index < items->GetBucketCount(); ++index) {
    const CNameHashTable::Bucket* bucket = items->GetBucket(index);
    for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; ++slot) {
      collected.push_back(bucket->GetItem(slot));
    }
  }
  std::sort(collected.begin(), collected.end(), CompareItemNames);
  for (const CNamedItem* item : collected) {
    WriteCollectedItem(item->key, reinterpret_cast<intptr_t>(item->GetValue()));
  }
  items.reset();
}

void CXMLMergedDirList::WriteCollectedItem(const char* relativePath, intptr_t value) {
  const bool fromOverlay = (value & kFromOverlay) != 0 && overlay;
  const CDirectoryScan* base = fromOverlay ? overlay.get() : root.get();
  if (base == nullptr) return;
  // Folder paths end with '/', so the relative path follows directly.
  CXStr fullPath(base->GetPath());
  fullPath.Append(relativePath);
  const char* path = fullPath.GetTextOrEmpty();
  // Checked again: the folders may have changed since they were walked.
  if ((value & kKindMask) == kItemKindFile) {
    // Resolves a link anew, so one redirected out of both folders since the walk is dropped.
    if (!IsListableFile(path)) return;
    CDiskFile file(path);
    if (file.Open(0)) WriteItem(&file);  // an unreadable file is left out
  } else {
    FileStatus status;
    // A folder that was removed or replaced by something else since the walk is left out.
    if (FsLinkStat(path, &status) != FsError::kNone || !IsDirectoryMode(status.mode)) return;
    CDirectoryScan folder(path);
    WriteItem(&folder);
  }
}

// Runs inside WriteItem while the item's start tag is still open, so the attribute lands in that
// item. It compares the full path, not the relative one.
void CXMLMergedDirList::MarkEnabled(CFileSystemItem* entry) {
  if (!excluded || !output) return;
  CXStr key;
  ExcludeKey(entry->GetPathOrEmpty(), key);
  if (key.IsNotEmpty() && excluded->Find(key.GetTextOrEmpty()) != nullptr) {
    // The numbers are the byte lengths of "enable" and "off" and must change with the texts.
    output->AppendXMLAttribute(6, "enable", 3, "off");
  }
}
