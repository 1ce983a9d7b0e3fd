// CXMLDirList: the walk and the item writer (see xml_dir_list.h).
#include "shared/storage/dirlist/xml_dir_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/base/files/file_paths.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

namespace {

// Whether the pattern is "*" or matches the path (wildcards, ignoring case).
bool PatternMatches(const char* pattern, const char* path) {
  // A null pattern matches nothing and is tested first, because strcmp must not be given null. A
  // plain star is answered without the wildcard matcher.
  return pattern != nullptr && (strcmp(pattern, "*") == 0 || WildcardMatchMb(pattern, path, false));
}

// An empty list matches nothing. For the exclude patterns this means that no file is left out, for
// the file patterns that no file is listed.
bool AnyPatternMatches(const CXSZList& patterns, const char* path) {
  for (int32_t index = 0; index < patterns.GetCount(); ++index) {
    if (PatternMatches(patterns.GetAt(index), path)) return true;
  }
  return false;
}

// The comma-separated patterns of text into list (emptied first); '"' quotes a comma.
void SetPatterns(CXSZList& list, const char* text) {
  // Emptying comes before the test for null, so that opening a list again without patterns does
  // not keep those of the previous folder.
  list.Reset();
  if (text == nullptr || *text == 0) return;
  CXStr(text).TokenizeInto(&list, ",", "\"", true, false, false);
}

}  // namespace

// Answers null when the folder is not named, does not exist, is no directory or cannot be read;
// resolved is written only on success. The scan keeps the path as it was given, while resolved
// gets the canonical form used to judge link targets.
std::unique_ptr<CDirectoryScan> OpenListedFolder(const char* folder, CXStr* resolved) {
  if (folder == nullptr || *folder == 0) return nullptr;
  std::unique_ptr<CDirectoryScan> scan(new (std::nothrow) CDirectoryScan(folder));
  if (!scan || scan->GetPath() == nullptr) return nullptr;
  FileStatus status;
  char canonical[kFsPathMax];
  if (FsStat(scan->GetPath(), &status) != FsError::kNone || !IsDirectoryMode(status.mode) ||
      !FsCanRead(scan->GetPath()) || !FsResolvePath(scan->GetPath(), canonical)) {
    return nullptr;
  }
  resolved->SetText(canonical);
  // The closing slash makes prefix tests stop at a folder border: with "/srv/web/" a path
  // "/srv/web2/x" is not inside. The test avoids a double slash for the root folder "/".
  if (resolved->LastChar() != '/') resolved->AppendChar('/');
  return scan;
}

// Compares text only, so path must be canonical and folder must be canonical and end in a slash.
// An empty folder contains nothing; without the length test, comparing zero characters would
// accept every path.
bool IsPathInsideFolder(const char* path, const CXStr& folder) {
  return folder.GetLength() > 0 &&
         strncmp(path, folder.GetTextOrEmpty(), static_cast<size_t>(folder.GetLength())) == 0;
}

CXMLDirList::~CXMLDirList() = default;

// Answers -1 when no folder is named and -2 when it cannot be opened. The old root and output are
// dropped first, so after a failure GetXML answers -1 instead of giving the previous listing.
int32_t CXMLDirList::Open(const char* folder, int32_t listFlags, const char* folderPatternText,
                          const char* filePatternText, const char* excludePatternText,
                          int32_t listDepthLimit) {
  root.reset();
  output.reset();
  rootResolved.Empty();
  if (folder == nullptr || *folder == 0) return -1;
  root = OpenListedFolder(folder, &rootResolved);
  if (!root) return -2;
  flags = listFlags;
  depthLimit = listDepthLimit;
  depth = 0;
  SetPatterns(filePatterns, filePatternText);
  SetPatterns(excludePatterns, excludePatternText);
  folderPattern.SetText(folderPatternText);
  // A failed allocation is not reported here; GetXML tries again when it finds no output.
  BeginOutput();
  return 0;
}

// Appends the listing to out without emptying it. The walk runs on the first call and its text is
// kept, so later calls without force give the same listing even if the folder has changed.
int32_t CXMLDirList::GetXML(CStr& out, bool force) {
  if (!root) return -1;
  // A forced walk starts a new listing: walking into the old one would list every item
  // twice.
  if (force || !output) BeginOutput();
  if (!output) return -1;
  // An empty buffer stands for "not walked yet", so a listing that came out empty is walked again
  // on the next call.
  if (output->GetLength() == 0) {
    Walk();
    EndWalk();
  }
  out.AppendCStr(*output);
  return 0;
}

void CXMLDirList::BeginOutput() { output.reset(new (std::nothrow) CXMLBuffer()); }

void CXMLDirList::Walk() {
  depth = 0;
  if (root) WalkFolder(root.get());
}

void CXMLDirList::WalkFolder(CDirectoryScan* scan) {
  // The root is at depth 0, so a limit of 1 lists the root and its direct files, and a limit of 0
  // lists nothing.
  if (depth >= depthLimit) return;
  // The folder pattern decides only about the folder's own item. A folder that does not match is
  // still entered, and its files are listed if they match.
  const bool reported = IsReportedFolder(scan->GetPathOrEmpty());
  if (reported) OnItem(scan);
  ++depth;
  for (CFileSystemItem* entry = scan->First(); entry != nullptr; entry = scan->Next()) {
    // For files the patterns are tested before IsListableFile, so the file system is asked only
    // about names that would be listed.
    if (entry->GetKind() == kItemKindFolder) {
      WalkFolder(static_cast<CDirectoryScan*>(entry));
    } else if (IsReportedFile(entry->GetPathOrEmpty()) && IsListableFile(entry->GetPath())) {
      OnItem(entry);
    }
    // The entry is handed back once its item, or the whole walk below it, is done; it must not be
    // used after this.
    scan->RecycleEntry(&entry);
  }
  --depth;
  // Called exactly when OnItem was called for this folder, after all its entries, so that opening
  // and closing stay paired.
  if (reported) OnLeaveFolder();
}

bool CXMLDirList::IsReportedFolder(const char* path) const {
  return folderPattern.IsNotEmpty() && PatternMatches(folderPattern.GetTextOrEmpty(), path);
}

// Exclusion wins over a matching file pattern. Folders are not tested against the excludes here.
bool CXMLDirList::IsReportedFile(const char* path) const {
  return !AnyPatternMatches(excludePatterns, path) && AnyPatternMatches(filePatterns, path);
}

// Looks at the entry itself first, without following a link. A regular file is accepted; a
// symbolic link only when its target resolves to a regular file inside the listed folders. A link
// from the web folder to "/etc/passwd" is left out, as are links to folders, devices and pipes.
bool CXMLDirList::IsListableFile(const char* path) const {
  FileStatus status;
  if (path == nullptr || FsLinkStat(path, &status) != FsError::kNone) return false;
  if (IsRegularMode(status.mode)) return true;
  if (!IsSymlinkMode(status.mode)) return false;
  char target[kFsPathMax];
  return FsResolvePath(path, target) && IsInsideListedFolders(target) &&
         FsStat(target, &status) == FsError::kNone && IsRegularMode(status.mode);
}

bool CXMLDirList::IsInsideListedFolders(const char* resolvedPath) const {
  return IsPathInsideFolder(resolvedPath, rootResolved);
}

// Writes one item with the attributes chosen by flags, or nothing when its kind is not asked for.
// The length at the start is remembered so that the item can be removed whole.
void CXMLDirList::WriteItem(CFileSystemItem* entry) {
  if (!output) return;
  const bool isFolder = entry->GetKind() == kItemKindFolder;
  if ((flags & (isFolder ? kDirListFolders : kDirListFiles)) == 0) return;
  CXMLBuffer& out = *output;
  const int32_t start = out.GetLength();
  const char* path = entry->GetPathOrEmpty();
  out.AppendTag(4, "item", true);
  out.AppendXMLAttribute("type", isFolder ? "dir" : "file");
  if (!isFolder && (flags & kDirListFileSize) != 0) {
    out.AppendIntAttribute("size", static_cast<CDiskFile*>(entry)->GetSize());
  } else if (isFolder && (flags & kDirListFolderSize) != 0) {
    out.AppendXMLAttribute("size", "0");
  }
  if (!isFolder && (flags & kDirListExtension) != 0) {
    out.AppendXMLAttribute("ext", static_cast<CDiskFile*>(entry)->GetExtension());
  }
  if ((flags & kDirListPath) != 0) {
    // The absolute path is a separate allocation that is freed here. When none could be made, the
    // path is written as it stands.
    char* absolute = (flags & kDirListAbsolutePath) != 0 ? MakeAbsolutePath(path) : nullptr;
    out.AppendXMLAttribute("path", absolute != nullptr ? absolute : path);
    free(absolute);
  }
  if ((flags & kDirListRelativePath) != 0) {
    const char* relative = path;
    GetRelativePath(relative);
    out.AppendXMLAttribute("part", relative);
  }
  if ((flags & kDirListName) != 0) {
    CXStr name;
    GetPathLeafName(path, name);
    out.AppendXMLAttribute("name", name.GetTextOrEmpty());
  }
  if ((flags & kDirListModifiedTime) != 0) {
    out.AppendIntAttribute("mutc", entry->GetModifiedTime(false, nullptr));
  }
  // The tag is still open at this point, so attributes can still be added to the item.
  OnItemWritten(entry);
  // With nested folders the element stays open for the items inside it, and OnLeaveFolder closes
  // it after the last one.
  const char* end = isFolder && NestsFolders() ? ">" : "/>";
  const int32_t endLength = static_cast<int32_t>(strlen(end));
  const int32_t before = out.GetLength();
  // An item whose end could not be stored is taken back whole, so that the listing
  // never holds an unclosed tag.
  if (out.AppendXMLRaw(endLength, end) != before + endLength) out.KeepMid(0, start);
}

void CXMLDirList::OnLeaveFolder() {
  // A folder element was left open only when folders are written at all.
  if (output && NestsFolders() && (flags & kDirListFolders) != 0) {
    output->AppendCloseTag(4, "item");
  }
}

// Moves the pointer forward within the same text and copies nothing, so the result lives as long
// as path. With the root "./webui/" the path "./webui/challenge/q.htm" becomes "challenge/q.htm"
// and the root itself becomes empty; a path that does not begin with the root's stays whole.
void CXMLDirList::GetRelativePath(const char*& path) const {
  if (!root || root->GetPath() == nullptr) return;
  const size_t rootLength = strlen(root->GetPath());
  if (strncmp(path, root->GetPath(), rootLength) == 0) path += rootLength;
}
