// Remote folder browsing of a component: the DIR* admin verbs over the browse root and
// the overlay folder, and the list of hidden paths in "data/<key name>.browse".
//
// Security: every path a request names goes through IsBrowseAllowed before anything
// reads, copies or deletes it, and every write target through ResolveBrowsePath, which
// refuses a target that does not lead into the overlay. Folder copies copy only files
// that lead inside the folder copied, so a link in the browse root never exposes a file
// elsewhere. Results: 0 done, 3 copy failed, 7 missing value, 10 nothing to list or store
// failed, 16 a path outside the allowed folders.
#include <strings.h>

#include <cstring>
#include <memory>

#include "shared/app/components/browse_request.h"
#include "shared/app/components/service_app_component.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/str_search.h"
#include "shared/storage/dirlist/xml_merged_dir_list.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Carries out the folder-browsing verbs. HandleBrowseCommand wraps the request through the
// adapter, and HandleBrowseVerb picks a handler once the uid matches this component. Handlers that
// write first map the target into the overlay with ResolveBrowsePath, then do the file work. A
// file can be named by its place in the root or in the overlay, and ToRootForm turns the second
// form into the first. The hidden list is shared by the handlers and must be loaded before they
// run; those that change it also save it.
BrowseRequestAdapter browseRequestAdapter = nullptr;

// Relative, so it depends on the working directory of the process.
constexpr char kBrowseListFolder[] = "./data/";
constexpr char kBrowseListSuffix[] = ".browse";
// Folders and files with every attribute, paths as walked, not nested.
constexpr int32_t kBrowseListFlags = 767;
constexpr int32_t kBrowseDepth = 99;
// Pause after creating a folder, before the code goes on to use it.
constexpr int32_t kFolderSettleMs = 50;
constexpr char kDirectoryMode[] = "directory";

// A request's path with its separators made '/'; empty for none.
void NormaliseRequestPath(const char* raw, CXStr& out) {
  // Null becomes an empty text, so the result can be used without a null check.
  out.SetText(raw != nullptr ? raw : "");
  char* data = out.Data();
  for (int32_t i = 0; i < out.GetLength(); ++i) {
    if (data[i] == '\\') data[i] = '/';
  }
}

// The folder text without trailing separators.
int32_t FolderLength(const char* folder) {
  // "/srv/files//" gives 10, the length of "/srv/files". A lone "/" keeps its one character.
  int32_t length = static_cast<int32_t>(std::strlen(folder));
  while (length > 1 && folder[length - 1] == '/') --length;
  return length;
}

// When the path is the folder or lies below its text (a separator after the folder's
// text, compared ignoring case), rest points at what follows that separator ("" for the
// folder itself).
bool SplitAtFolder(const char* path, const char* folder, const char** rest) {
  if (folder == nullptr || path == nullptr) return false;
  // With the folder "/srv/files", the path "/SRV/files/a.txt" matches and leaves "a.txt", while
  // "/srv/filesystem" matches the first 10 characters but is refused because an 's' follows
  // instead of a separator.
  const int32_t length = FolderLength(folder);
  if (strncasecmp(path, folder, static_cast<size_t>(length)) != 0) return false;
  // A match over the full length proves that the path has at least that many characters, so
  // reading this position stays within its text.
  if (path[length] == 0) {
    *rest = path + length;
    return true;
  }
  if (path[length] != '/') return false;
  *rest = path + length + 1;
  return true;
}

// The text is tested before the file system is asked. The folder itself leaves an empty rest,
// which has no parts to test, so it skips the middle step.
bool IsPathAllowedIn(const char* path, const char* folder) {
  const char* rest = nullptr;
  if (!SplitAtFolder(path, folder, &rest)) return false;
  if (*rest != 0 && !IsPlainRelativePath(rest)) return false;
  return ResolvesInsideFolder(path, folder);
}

// Ignores case as SplitAtFolder does, so two spellings of a path that differ only in case count as
// one hidden entry.
int CompareHiddenPaths(const char* a, const char* b) { return strcasecmp(a, b); }

// Copies every file of the source tree that leads inside sourceRoot to the same place
// below target; false when a copy failed.
bool CopyTreeInside(const char* source, const char* target, const char* sourceRoot) {
  // Works one folder level per call. sourceRoot is passed down unchanged, so a file at any depth
  // is measured against the folder where the copy began, not against its direct parent.
  CDirectoryScan scan(source);
  scan.SetFlags(kScanFiles | kScanFolders);
  bool copied = true;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    const char* path = entry->GetPathOrEmpty();
    // "/srv/files/docs/a.txt" leaves "a.txt", which is then appended to the target folder of this
    // level.
    CXStr leaf(path);
    leaf.KeepAfterLastChar('/');
    CXStr targetPath(target);
    if (targetPath.LastChar() != '/') targetPath.AppendChar('/');
    targetPath.AppendStr(leaf);
    if (entry->GetKind() == kItemKindFolder) {
      // Created before descending, so an empty source folder also appears in the target.
      CreateDirectoryPath(targetPath.GetTextOrEmpty(), kPrivateFolderMode);
      // The call stands left of the &&, so an earlier failure does not stop the remaining folders
      // from being copied; it is only remembered in the result.
      copied = CopyTreeInside(path, targetPath.GetTextOrEmpty(), sourceRoot) && copied;
    } else if (ResolvesInsideFolder(path, sourceRoot)) {
      // As with folders, the copy runs whatever happened before. A file that leads outside
      // sourceRoot is skipped and does not count as a failure.
      copied = CopyFileWithOptions(path, targetPath.GetTextOrEmpty(), "wb+", true, true, true,
                                   kPrivateFolderMode) &&
               copied;
    }
    scan.RecycleEntry(&entry);
  }
  return copied;
}

}  // namespace

// Setting null turns the browse verbs off, since HandleBrowseCommand then passes everything to
// HandleCommand.
void SetBrowseRequestAdapter(BrowseRequestAdapter adapter) { browseRequestAdapter = adapter; }
BrowseRequestAdapter GetBrowseRequestAdapter() { return browseRequestAdapter; }

int32_t CServiceAppComponent::HandleBrowseCommand(const char* action, int32_t authenticated,
                                                  CHTTPRequest* request, CStr& reply) {
  // Browsing needs a root, a request and an adapter. If one is missing, the verb takes the
  // ordinary route below.
  if (GetBrowseRoot() != nullptr && request != nullptr && browseRequestAdapter != nullptr) {
    // The wrapper lives only until the verb is done, so handlers must not keep the texts it
    // returns.
    std::unique_ptr<CBrowseRequest> values = browseRequestAdapter(request);
    if (values != nullptr) {
      const int32_t result = HandleBrowseVerb(action, *values, reply);
      // Only "not found" lets the verb travel on. Any other result is final, errors included, so a
      // refused path is not offered to HandleCommand.
      if (result != kServiceResultMethodNotFound) return result;
    }
  }
  return HandleCommand(action, authenticated, request, reply);
}

int32_t CServiceAppComponent::HandleBrowseVerb(const char* action, CBrowseRequest& request,
                                               CStr& reply) {
  if (action == nullptr || GetBrowseRoot() == nullptr) return kServiceResultMethodNotFound;
  const char* uid = request.GetValue("uid");
  // The uid says which component is meant and must equal the key name exactly, case included.
  // Otherwise this component declines and another can answer.
  if (uid == nullptr || std::strcmp(uid, GetKeyName()) != 0) return kServiceResultMethodNotFound;
  // Must come before the handlers, because several of them use hiddenPaths without a null check.
  LoadBrowseList();
  if (strcasecmp(action, "DIRBROWSE") == 0) return BrowseList(reply);
  if (strcasecmp(action, "DIRRENAME") == 0) return BrowseRename(request);
  if (strcasecmp(action, "DIRCOPY") == 0) {
    const char* mode = request.GetValue("mode");
    // Only the exact text "directory" selects the folder copy; a missing or different mode copies
    // a single file.
    if (mode != nullptr && std::strcmp(mode, kDirectoryMode) == 0) {
      return BrowseCopyFolder(request.GetValue("path"), request.GetValue("name"));
    }
    return BrowseCopy(request.GetValue("path"), request.GetValue("name"));
  }
  if (strcasecmp(action, "DIRRESTORE") == 0) return BrowseRestore(request);
  if (strcasecmp(action, "DIRENABLE") == 0) return BrowseEnable(request);
  if (strcasecmp(action, "DIRGET") == 0) return BrowseGet(request, reply);
  if (strcasecmp(action, "DIRPUT") == 0) return BrowsePut(request);
  return kServiceResultMethodNotFound;
}

// Compares text only and does not ask the file system. The overlay folder itself counts as inside.
bool CServiceAppComponent::IsInSecondRoot(const char* path) const {
  const char* rest = nullptr;
  return GetOverlayFolder() != nullptr && SplitAtFolder(path, GetOverlayFolder(), &rest);
}

bool CServiceAppComponent::IsBrowseAllowed(const char* path) const {
  if (path == nullptr || *path == 0) return false;
  CXStr normalised;
  // The comparison knows only '/' as a separator, so the path is converted before it is tested.
  NormaliseRequestPath(path, normalised);
  const char* text = normalised.GetTextOrEmpty();
  // Either folder is enough. A root that is not set fails in SplitAtFolder, which refuses a null
  // folder.
  return IsPathAllowedIn(text, GetBrowseRoot()) ||
         (GetOverlayFolder() != nullptr && IsPathAllowedIn(text, GetOverlayFolder()));
}

void CServiceAppComponent::ToRootForm(CXStr& path) const {
  const char* rest = nullptr;
  // With the root "/srv/files" and the overlay "/srv/over", "/srv/over/docs/a.txt" becomes
  // "/srv/files/docs/a.txt". A path outside the overlay stays as it is.
  if (GetOverlayFolder() == nullptr || !SplitAtFolder(path.GetTextOrEmpty(), GetOverlayFolder(),
                                                      &rest)) {
    return;
  }
  CXStr rootForm;
  // Needs a browse root that is set. Leaving out its trailing separators avoids a double '/' when
  // the rest is added.
  rootForm.SetBytes(FolderLength(GetBrowseRoot()), GetBrowseRoot());
  if (*rest != 0) {
    rootForm.AppendChar('/');
    rootForm.Append(rest);
  }
  // The new text is built apart because rest points into the old text of path, which must last
  // until the rest is copied.
  path.Take(rootForm);
}

// Maps a path of either folder to its place in the overlay and creates missing parent folders on
// the way, but not the last part. The caller's out is written only on success.
int32_t CServiceAppComponent::ResolveBrowsePath(const char* path, CXStr& out) {
  const char* overlay = GetOverlayFolder();
  if (overlay == nullptr || path == nullptr) return kServiceResultNotAuthorized;
  CXStr normalised;
  NormaliseRequestPath(path, normalised);
  const char* rest = nullptr;
  // The overlay is tried first, which matters when it lies below the root: with "/srv/files/over"
  // as overlay, "/srv/files/over/a" must leave "a", not "over/a".
  if (!SplitAtFolder(normalised.GetTextOrEmpty(), overlay, &rest) &&
      !SplitAtFolder(normalised.GetTextOrEmpty(), GetBrowseRoot(), &rest)) {
    return kServiceResultNotAuthorized;
  }
  // A file below the folder, named part by named part.
  if (*rest == 0 || !IsPlainRelativePath(rest)) return kServiceResultNotAuthorized;
  // A trailing separator would leave an empty last part below, so it is removed first.
  CXStr relative(rest);
  while (relative.GetLength() > 1 && relative.LastChar() == '/') relative.TruncateAtLastChar('/');
  CXStr folder;
  folder.SetBytes(FolderLength(overlay), overlay);
  folder.AppendChar('/');
  // The overlay is created on first use; until then it may be configured without existing.
  if (!IsPathReadable(folder.GetTextOrEmpty())) {
    CreateDirectoryPath(folder.GetTextOrEmpty(), kPrivateFolderMode);
    SleepMs(kFolderSettleMs);
  }
  CXStr leaf(relative);
  // For "docs/old/a.txt" the leaf is "a.txt" and relative becomes "docs/old", giving
  // "/srv/over/docs/old/". A plain "a.txt" has no separator, so the folder stays the overlay
  // itself.
  if (leaf.KeepAfterLastChar('/')) {
    relative.TruncateAtLastChar('/');
    folder.AppendStr(relative);
    folder.AppendChar('/');
  }
  // Checked before anything is created, so that no link in the overlay makes a folder
  // elsewhere.
  if (!ResolvesInsideFolder(folder.GetTextOrEmpty(), overlay)) return kServiceResultNotAuthorized;
  if (!IsPathReadable(folder.GetTextOrEmpty())) {
    CreateDirectoryPath(folder.GetTextOrEmpty(), kPrivateFolderMode);
    SleepMs(kFolderSettleMs);
  }
  folder.AppendStr(leaf);
  // The earlier check covered only the parent folder. The last part may itself be an existing
  // link, so the full path is checked again.
  if (!ResolvesInsideFolder(folder.GetTextOrEmpty(), overlay)) return kServiceResultNotAuthorized;
  out.Take(folder);
  return kServiceResultSuccess;
}

// The source may lie in the root or the overlay, while the written file ends up in the overlay in
// both cases. BrowseRename relies on the checks made here for its own path.
int32_t CServiceAppComponent::BrowseCopy(const char* source, const char* target) {
  if (source == nullptr || *source == 0 || target == nullptr || *target == 0) {
    return kServiceResultBadParameter;
  }
  if (!IsBrowseAllowed(source)) return kServiceResultNotAuthorized;
  CXStr resolved;
  if (ResolveBrowsePath(target, resolved) != kServiceResultSuccess) return kServiceResultNotAuthorized;
  CXStr sourcePath;
  NormaliseRequestPath(source, sourcePath);
  if (!CopyFileWithOptions(sourcePath.GetTextOrEmpty(), resolved.GetTextOrEmpty(), "wb+", true,
                           true, true, kPrivateFolderMode)) {
    return kServiceResultCreateFailed;
  }
  CXStr targetPath;
  NormaliseRequestPath(target, targetPath);
  // An entry left from an earlier hide or rename would keep the new file out of the listing, so it
  // is removed under the name the request gave.
  ShowBrowsePath(targetPath.GetTextOrEmpty());
  SaveBrowseList();
  return kServiceResultSuccess;
}

int32_t CServiceAppComponent::BrowseCopyFolder(const char* source, const char* target) {
  if (source == nullptr || *source == 0 || target == nullptr || *target == 0) {
    return kServiceResultBadParameter;
  }
  if (!IsBrowseAllowed(source)) return kServiceResultNotAuthorized;
  CXStr sourceFolder;
  NormaliseRequestPath(source, sourceFolder);
  // "/srv/files/docs/" becomes "/srv/files/docs", while a lone "/" is kept.
  while (sourceFolder.GetLength() > 1 && sourceFolder.LastChar() == '/') {
    sourceFolder.TruncateAtLastChar('/');
  }
  CXStr resolved;
  if (ResolveBrowsePath(target, resolved) != kServiceResultSuccess) return kServiceResultNotAuthorized;
  // ResolveBrowsePath creates only the parents, so the target folder itself is made here.
  if (!IsPathReadable(resolved.GetTextOrEmpty())) {
    CreateDirectoryPath(resolved.GetTextOrEmpty(), kPrivateFolderMode);
    SleepMs(kFolderSettleMs);
  }
  // A source that is not a folder gives the same result as a failed copy. Files copied before a
  // failure stay in the overlay, and the hidden list is then left unchanged.
  if (!IsDirectoryPath(sourceFolder.GetTextOrEmpty()) ||
      !CopyTreeInside(sourceFolder.GetTextOrEmpty(), resolved.GetTextOrEmpty(),
                      sourceFolder.GetTextOrEmpty())) {
    return kServiceResultCreateFailed;
  }
  // The folder may have been hidden under either name, so both are cleared: for example
  // "/srv/over/docs" and then "/srv/files/docs".
  ShowBrowsePath(resolved.GetTextOrEmpty());
  CXStr rootForm(resolved);
  ToRootForm(rootForm);
  ShowBrowsePath(rootForm.GetTextOrEmpty());
  SaveBrowseList();
  return kServiceResultSuccess;
}

int32_t CServiceAppComponent::BrowseList(CStr& reply) {
  CXMLMergedDirList list;
  if (list.Open(GetBrowseRoot(), kBrowseListFlags, GetFolderPattern(), GetIncludePatterns(),
                GetExcludePatterns(), kBrowseDepth) != 0) {
    return kServiceResultFileNotFound;
  }
  // An overlay that does not exist yet has nothing to lay over the root.
  if (GetOverlayFolder() != nullptr) list.SetOverlayFolder(GetOverlayFolder());
  // The list borrows the hidden paths from the component, which keeps them for the whole call.
  if (hiddenPaths != nullptr && hiddenPaths->GetCount() > 0) list.SetExcludes(hiddenPaths.get());
  // Collected apart from the reply, so a failure adds nothing to it.
  CStr items;
  if (list.GetXML(items, false) != 0) return kServiceResultFileNotFound;
  reply.AppendXMLDeclaration(5, "UTF-8");
  reply.Append("<dir>");
  reply.AppendBytes(items.GetLength(), items.GetTextOrEmpty());
  reply.Append("</dir>\r\n");
  return kServiceResultSuccess;
}

// A rename is a copy followed by taking the old name away. A file of the root is not deleted, only
// hidden; a file of the overlay is deleted.
int32_t CServiceAppComponent::BrowseRename(CBrowseRequest& request) {
  const char* path = request.GetValue("path");
  const int32_t result = BrowseCopy(path, request.GetValue("name"));
  // Success also proves that path is neither null nor empty, since BrowseCopy refuses both. On
  // failure the old file stays in place.
  if (result != kServiceResultSuccess) return result;
  CXStr hidden;
  NormaliseRequestPath(path, hidden);
  if (IsInSecondRoot(hidden.GetTextOrEmpty())) {
    DeleteFileSafely(hidden.GetTextOrEmpty(), 0, false);
    ShowBrowsePath(hidden.GetTextOrEmpty());
    // Deleting "/srv/over/a.txt" could let "/srv/files/a.txt" show through under the old name, so
    // the root's form is the one hidden below.
    ToRootForm(hidden);
  }
  HideBrowsePath(hidden.GetTextOrEmpty());
  // BrowseCopy saved the list before the old name was hidden, so it has to be written again.
  SaveBrowseList();
  return result;
}

int32_t CServiceAppComponent::BrowseRestore(CBrowseRequest& request) {
  const char* path = request.GetValue("path");
  if (path == nullptr || *path == 0) return kServiceResultBadParameter;
  if (!IsBrowseAllowed(path)) return kServiceResultNotAuthorized;
  CXStr normalised;
  NormaliseRequestPath(path, normalised);
  // Restoring drops the overlay's version, so that the root's file shows again, and clears a
  // hidden entry for it. A path outside the overlay changes nothing and still gives 0.
  if (IsInSecondRoot(normalised.GetTextOrEmpty())) {
    DeleteFileSafely(normalised.GetTextOrEmpty(), 0, false);
    ToRootForm(normalised);
    ShowBrowsePath(normalised.GetTextOrEmpty());
    SaveBrowseList();
  }
  return kServiceResultSuccess;
}

int32_t CServiceAppComponent::BrowseEnable(CBrowseRequest& request) {
  const char* path = request.GetValue("path");
  if (path == nullptr || *path == 0) return kServiceResultBadParameter;
  if (!IsBrowseAllowed(path)) return kServiceResultNotAuthorized;
  const char* enableText = request.GetValue("enable");
  // A request without the value means enable.
  const bool enable = enableText == nullptr || ParseBool(enableText);
  CXStr normalised;
  NormaliseRequestPath(path, normalised);
  // Find gives a negative index when there is no match.
  const bool hidden = hiddenPaths->Find(normalised.GetTextOrEmpty(), CompareHiddenPaths) >= 0;
  // Only a real change reaches the list and its file; disabling a hidden path or enabling a
  // visible one just returns success.
  if (!hidden && !enable) {
    HideBrowsePath(normalised.GetTextOrEmpty());
    // For an overlay file, both names are hidden and the overlay's copy is deleted. Without the
    // second entry, the root's file of the same name would appear in its place.
    if (IsInSecondRoot(normalised.GetTextOrEmpty())) {
      DeleteFileSafely(normalised.GetTextOrEmpty(), 0, false);
      ToRootForm(normalised);
      HideBrowsePath(normalised.GetTextOrEmpty());
    }
    SaveBrowseList();
  } else if (hidden && enable) {
    ShowBrowsePath(normalised.GetTextOrEmpty());
    SaveBrowseList();
  }
  return kServiceResultSuccess;
}

int32_t CServiceAppComponent::BrowseGet(CBrowseRequest& request, CStr& reply) {
  const char* path = request.GetValue("path");
  if (path == nullptr || *path == 0) return kServiceResultBadParameter;
  if (!IsBrowseAllowed(path)) return kServiceResultNotAuthorized;
  CXStr normalised;
  NormaliseRequestPath(path, normalised);
  // A folder passes the path check too, so it is turned away here before the read.
  if (!IsRegularFile(normalised.GetTextOrEmpty())) return kServiceResultFileNotFound;
  std::unique_ptr<CStr> content =
      ReadFileToStr(normalised.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (content == nullptr) return kServiceResultFileNotFound;
  // Appended by length, so zero bytes in a binary file do not cut it short.
  reply.AppendBytes(content->GetLength(), content->GetTextOrEmpty());
  return kServiceResultSuccess;
}

int32_t CServiceAppComponent::BrowsePut(CBrowseRequest& request) {
  const char* path = request.GetValue("path");
  // Exactly one uploaded file is accepted, because there is only one path to store it under.
  if (path == nullptr || *path == 0 || request.GetUploadedFileCount() != 1) {
    return kServiceResultBadParameter;
  }
  if (!IsBrowseAllowed(path)) return kServiceResultNotAuthorized;
  CXStr resolved;
  // A path named in the root is stored at the matching place in the overlay, so the root's own
  // file keeps its content.
  if (ResolveBrowsePath(path, resolved) != kServiceResultSuccess) return kServiceResultNotAuthorized;
  const char* upload = request.GetUploadedFilePath(0);
  if (upload == nullptr) return kServiceResultBadParameter;
  // The log may be null, so each message is guarded.
  CLogFile* log = GetLog();
  if (!CopyFileWithOptions(upload, resolved.GetTextOrEmpty(), "wb+", true, true, true,
                           kPrivateFolderMode)) {
    if (log != nullptr) {
      log->Printf(kLogKindService, kLogLevelDebug, "Failed to store file %s",
                  resolved.GetTextOrEmpty());
    }
    return kServiceResultFileNotFound;
  }
  if (log != nullptr) {
    log->Printf(kLogKindService, kLogLevelDebug, "Stored file %s", resolved.GetTextOrEmpty());
  }
  CXStr normalised;
  NormaliseRequestPath(path, normalised);
  const char* mode = request.GetValue("mode");
  // Both texts are equal when the request already named the overlay file, and then no neighbours
  // are fetched. "/srv/files/docs/a.txt" resolves to "/srv/over/docs/a.txt", so they differ and
  // the rest of "docs" can follow.
  if (normalised.Compare(resolved.GetTextOrEmpty()) != 0 && mode != nullptr &&
      std::strcmp(mode, kDirectoryMode) == 0) {
    // The overlay is to hold the whole folder: the folder's other files follow, but a
    // file the overlay already holds keeps its own (changed) content.
    CXStr folder(normalised);
    if (folder.TruncateAtLastChar('/')) {
      CDirectoryScan scan(folder.GetTextOrEmpty());
      // Files only: subfolders of the folder are not brought along.
      scan.SetFlags(kScanFiles);
      for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
        const char* other = entry->GetPathOrEmpty();
        CXStr otherResolved;
        // Each neighbour passes the same checks as a path from a request. The file just stored is
        // left out, so the root's older version is not copied onto it.
        if (IsBrowseAllowed(other) &&
            ResolveBrowsePath(other, otherResolved) == kServiceResultSuccess &&
            otherResolved.Compare(resolved.GetTextOrEmpty()) != 0) {
          // The false, where the other copies pass true, is what spares files the overlay already
          // holds. The result is not examined, so a neighbour that fails does not change the
          // answer for the upload.
          CopyFileWithOptions(other, otherResolved.GetTextOrEmpty(), "wb+", true, true, false,
                              kPrivateFolderMode);
        }
        scan.RecycleFileEntry(&entry);
      }
    }
  }
  return kServiceResultSuccess;
}

void CServiceAppComponent::HideBrowsePath(const char* path) {
  // Searching first keeps the list free of duplicates, also when the spellings differ only in
  // case.
  if (hiddenPaths->Find(path, CompareHiddenPaths) < 0) hiddenPaths->AddCopy(path);
}

bool CServiceAppComponent::ShowBrowsePath(const char* path) {
  bool removed = false;
  // Searches afresh after each removal instead of reusing an index into the changed list, and ends
  // when no spelling of the path is left.
  for (int32_t index = hiddenPaths->Find(path, CompareHiddenPaths); index >= 0;
       index = hiddenPaths->Find(path, CompareHiddenPaths)) {
    hiddenPaths->DeleteAt(index);
    removed = true;
  }
  return removed;
}

void CServiceAppComponent::LoadBrowseList() {
  // Read once per component; later changes made to the file from outside are not noticed while the
  // list is held.
  if (hiddenPaths != nullptr) return;
  // Set before the file is read, so a missing or empty file leaves an empty list rather than null,
  // and the handlers can rely on it.
  hiddenPaths = std::make_unique<CXSZList>();
  CStr path(kBrowseListFolder);
  path.Append(GetKeyName());
  path.Append(kBrowseListSuffix);
  std::unique_ptr<CStr> content = ReadFileToStr(path.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (content == nullptr || content->GetLength() == 0) return;
  CXStr text(content->GetLength(), content->GetTextOrEmpty());
  CXSZList lines;
  text.TokenizeInto(&lines, "\n", "\"", true, true, false);
  for (int32_t index = 0; index < lines.GetCount(); ++index) {
    // Lines ending in "\r\n" still carry the '\r' after the split, and it would stop the path from
    // matching.
    CXStr line(lines.GetAt(index));
    while (line.GetLength() > 0 && line.LastChar() == '\r') line.TruncateAtLastChar('\r');
    CXStr normalised;
    NormaliseRequestPath(line.GetTextOrEmpty(), normalised);
    // Blank lines are dropped, and HideBrowsePath drops repeated ones.
    if (normalised.GetLength() > 0) HideBrowsePath(normalised.GetTextOrEmpty());
  }
}

void CServiceAppComponent::SaveBrowseList() {
  if (hiddenPaths == nullptr) return;
  CStr path(kBrowseListFolder);
  path.Append(GetKeyName());
  path.Append(kBrowseListSuffix);
  // No file stands for an empty list: LoadBrowseList treats a missing file that way.
  if (hiddenPaths->GetCount() == 0) {
    DeleteFileIfExists(path.GetTextOrEmpty());
    return;
  }
  CXStr text;
  // The same separator LoadBrowseList splits on, so the paths come back one per line.
  hiddenPaths->Join(text, "\n", false, false);
  CreateDirectoryPath(kBrowseListFolder, kPrivateFolderMode);
  WriteFileAtomically(path.GetTextOrEmpty(), text.GetTextOrEmpty(),
                      static_cast<size_t>(text.GetLength()));
}
