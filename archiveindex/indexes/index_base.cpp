// The index base both index families share (see index_base.h).
#include "archiveindex/indexes/index_base.h"

#include <cstdarg>
#include <cstring>

#include "archiveindex/indexes/index_query_options.h"
#include "archiveindex/stored_formats.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/threads/single_lock.h"
#include "shared/web/http/http_request.h"

namespace {

// The folder without its trailing '/', as rename wants it.
CXStr WithoutTrailingSeparator(const char* folder) {
  // The length test keeps the root folder "/" whole, where stripping its only separator would
  // leave an empty path.
  CXStr path(folder);
  while (path.GetLength() > 1 && path.LastChar() == '/') path.TruncateAtLastChar('/');
  return path;
}

// True when one folder lies inside the other (or both are the same).
bool FoldersOverlap(const char* a, const char* b) {
  // Only the shorter length is compared, so the order of the two folders does not matter.
  // MoveIndex passes both with a trailing separator, which keeps siblings apart: "/idx/" and
  // "/idx2/" differ at the fifth character.
  const int32_t lengthA = static_cast<int32_t>(std::strlen(a));
  const int32_t lengthB = static_cast<int32_t>(std::strlen(b));
  return IsPathPrefixOf(a, b, lengthA < lengthB ? lengthA : lengthB);
}

}  // namespace

// The kind is kept twice: header.kind belongs to the loaded header, while initialKind stays as
// constructed so that DeleteIndex can put it back.
CIndexBase::CIndexBase(int32_t kind)
    : defaultBatchLength(kDefaultBatchLength), initialKind(kind), header(kind) {}

CIndexBase::~CIndexBase() = default;

// Name, folder and maxSize are set before the folder is checked, so a failed call still leaves the
// new values in the members.
int32_t CIndexBase::OpenFolderAndHeader(const char* indexName, const char* dir, int64_t maxSizeArgument) {
  CSingleLock lock(&indexLock, 1);
  name.SetText(indexName);
  folder.SetText(dir);
  EnsureTrailingBackslash(folder);
  maxSize = maxSizeArgument;
  if (!IsPathReadable(GetFolder()) && !CreateDirectoryPath(GetFolder(), kPrivateFolderMode)) {
    SetLastError("cannot create the index folder '%s'", GetFolder());
    return kIndexResultFailed;
  }
  headerPath.Assign(folder);
  headerPath.Append(GetName());
  headerPath.Append(kIndexHeaderExtension);
  // A header that cannot be read is written from the values in memory; one that can be
  // neither read nor written leaves them as they are, and the index still opens.
  if (!header.Load(GetHeaderPath())) header.Create(GetHeaderPath());
  return kIndexResultOk;
}

// Plain joining: it relies on the trailing separator that OpenFolderAndHeader puts on the folder.
CXStr CIndexBase::FolderPath(const char* part) const {
  CXStr path(folder);
  path.Append(part);
  return path;
}

int32_t CIndexBase::SaveHeader() { return header.Save(GetHeaderPath()) ? 0 : -1; }

// Empties the index and opens it again under the same name, folder and size. The stores are closed
// before their folders are removed, and the lock is held through Open.
int32_t CIndexBase::DeleteIndex() {
  CSingleLock lock(&indexLock, 1);
  CloseStores();
  open = false;
  // With the header file gone, a later load finds nothing and Create writes the values in memory,
  // which is how the reset below reaches the disk.
  DeleteFileSafely(GetHeaderPath(), 0, false);
  for (const char* part : GetStoreFolders()) RemoveFolderTree(FolderPath(part).GetTextOrEmpty());
  // The date range survives the delete; the ids start again.
  header.nextRecordId = 1;
  header.kind = initialKind;
  // Copies, because OpenFolderAndHeader overwrites name and folder and must not be handed their
  // own buffers.
  const CXStr reopenName(name);
  const CXStr reopenFolder(folder);
  return Open(reopenName.GetTextOrEmpty(), reopenFolder.GetTextOrEmpty(), maxSize);
}

int32_t CIndexBase::MoveIndex(const char* newDir) {
  CSingleLock lock(&indexLock, 1);
  CXStr target(newDir);
  EnsureTrailingBackslash(target);
  const CXStr oldFolder(folder);
  const CXStr reopenName(name);
  // MoveFolder removes an existing target folder before the rename, so a target that is or
  // contains the index folder would take the index with it.
  if (FoldersOverlap(oldFolder.GetTextOrEmpty(), target.GetTextOrEmpty())) {
    SetLastError("cannot move the index from '%s' into '%s'", oldFolder.GetTextOrEmpty(),
                 target.GetTextOrEmpty());
    return kIndexResultFailed;
  }
  if (!CDirectoryScan(target.GetTextOrEmpty()).IsEmpty()) {
    SetLastError("the folder '%s' already holds files", target.GetTextOrEmpty());
    return kIndexResultFailed;
  }
  // Both refusals come before this point, so a refused move leaves the stores open and untouched.
  open = false;
  CloseStores();
  const bool moved = MoveFolder(oldFolder.GetTextOrEmpty(), target.GetTextOrEmpty());
  // The reopening below may set lastError itself, so the reason for a failed move is saved here
  // and put back afterwards.
  const CXStr failure(lastError.GetTextOrEmpty());
  // The index is reopened wherever its files now are. A failed move still returns
  // kIndexResultFailed, even when the old folder opens again.
  const int32_t reopened = Open(reopenName.GetTextOrEmpty(),
                                moved ? target.GetTextOrEmpty() : oldFolder.GetTextOrEmpty(),
                                maxSize);
  if (!moved) {
    lastError.AssignCString(failure.GetTextOrEmpty());
    return kIndexResultFailed;
  }
  return reopened;
}

bool CIndexBase::MoveFolder(const char* from, const char* to) {
  // The trailing separator goes first, or the cut would land on it and give the target instead of
  // its parent.
  CXStr parent = WithoutTrailingSeparator(to);
  parent.CutAtLastAnyOf("/");
  if (parent.GetLength() > 0) CreateDirectoryPath(parent.GetTextOrEmpty(), kPrivateFolderMode);
  // An empty target folder (checked by the caller) makes way for the rename.
  const CXStr source = WithoutTrailingSeparator(from);
  const CXStr destination = WithoutTrailingSeparator(to);
  if (IsDirectoryPath(destination.GetTextOrEmpty())) {
    RemoveFolderTree(destination.GetTextOrEmpty());
  }
  if (MoveFileText(source.GetTextOrEmpty(), destination.GetTextOrEmpty())) return true;
  // Another file system: file by file, undone when a file does not follow.
  CDirectoryScan scan(from);
  if (scan.MoveTo(to, true, false, true, kPrivateFolderMode)) return true;
  CDirectoryScan back(to);
  back.MoveTo(from, true, false, true, kPrivateFolderMode);
  SetLastError("cannot move the index from '%s' to '%s'", from, to);
  return false;
}

// Returns 1, with the index untouched, for a null or empty folder or the one already in use;
// otherwise the result is MoveIndex's.
int32_t CIndexBase::MoveIndexIfDifferent(const char* newDir) {
  if (newDir == nullptr || *newDir == 0) return 1;
  if (IsSamePath(newDir, GetFolder())) return 1;
  return MoveIndex(newDir);
}

int32_t CIndexBase::GetBatchStart(CHTTPRequest& request) { return QueryBatchStart(request); }

int32_t CIndexBase::GetBatchLength(CHTTPRequest& request) {
  return QueryBatchLength(request, defaultBatchLength);
}

int32_t CIndexBase::GetThreshold(CHTTPRequest& request) {
  return QueryThreshold(request, defaultThreshold);
}

bool CIndexBase::GetDedup(CHTTPRequest& request) { return QueryDedup(request); }

int32_t CIndexBase::GetSort(CHTTPRequest& request, int32_t* secondSort) {
  if (secondSort != nullptr) *secondSort = kSortNone;
  return ParseSortKey(request.GetQueryVar(4, "sort", true));
}

int32_t CIndexBase::ParseSortKey(const char* text) { return ParseBaseSortKey(text); }

// Each output pointer may be null, and its option is then not read. The dedup choice is always
// read, kept in lastDedup and returned.
bool CIndexBase::GetQueryOptions(CHTTPRequest& request, int32_t* start, int32_t* length,
                                 int32_t* threshold, int32_t* sort) {
  if (start != nullptr) *start = GetBatchStart(request);
  if (length != nullptr) *length = GetBatchLength(request);
  if (threshold != nullptr) *threshold = GetThreshold(request);
  if (sort != nullptr) *sort = GetSort(request, nullptr);
  lastDedup = GetDedup(request);
  return lastDedup;
}

void CIndexBase::SetLastError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The old text goes before the new one is formatted, so no argument may point into lastError.
  lastError.Empty();
  lastError.FormatV(format, arguments);
  va_end(arguments);
}
