// The database index base (see database_index.h).
#include "archiveindex/indexes/database_index.h"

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
#include "shared/base/time/cached_clock.h"
#include "shared/web/http/http_request.h"

namespace {

// The folder without its trailing '/', as rename wants it.
CXStr WithoutTrailingSeparator(const char* folder) {
  CXStr path(folder);
  while (path.GetLength() > 1 && path.LastChar() == '/') path.TruncateAtLastChar('/');
  return path;
}

// True when one folder lies inside the other (or both are the same).
bool FoldersOverlap(const char* a, const char* b) {
  const int32_t lengthA = static_cast<int32_t>(std::strlen(a));
  const int32_t lengthB = static_cast<int32_t>(std::strlen(b));
  return IsPathPrefixOf(a, b, lengthA < lengthB ? lengthA : lengthB);
}

}  // namespace

CDatabaseIndex::CDatabaseIndex()
    : defaultBatchLength(kDefaultBatchLength), header(kIndexKindDatabase) {}

CDatabaseIndex::~CDatabaseIndex() { Close(); }

int32_t CDatabaseIndex::Open(const char* indexName, const char* dir, int64_t maxSizeArgument) {
  CSingleLock lock(&indexLock, 1);
  name.SetText(indexName);
  folder.SetText(dir);
  EnsureTrailingBackslash(folder);
  maxSize = maxSizeArgument;
  CXStr databaseFolder(folder);
  databaseFolder.Append(kIndexDatabaseFolder);
  CXStr dataFolder(folder);
  dataFolder.Append(kIndexDataFolder);
  for (const CXStr* path : {&folder, &databaseFolder, &dataFolder}) {
    if (!IsPathReadable(path->GetTextOrEmpty()) &&
        !CreateDirectoryPath(path->GetTextOrEmpty(), kPrivateFolderMode)) {
      SetLastError("cannot create the index folder '%s'", path->GetTextOrEmpty());
      return kIndexResultFailed;
    }
  }
  headerPath.Assign(folder);
  headerPath.Append(GetName());
  headerPath.Append(kIndexHeaderExtension);
  // A header that cannot be read is written from the values in memory; one that can be
  // neither read nor written leaves them as they are, and the index still opens.
  if (!header.Load(GetHeaderPath())) header.Create(GetHeaderPath());
  if (header.earliestDate == -1) header.earliestDate = GetPathCreatedTime(GetHeaderPath());
  open = true;
  return kIndexResultOk;
}

void CDatabaseIndex::CountChange() {
  CSingleLock lock(&indexLock, 1);
  if (transactionCount < 0) {
    database.Begin(kSQLBeginExclusive);
    transactionCount = 0;
    transactionStart = ReadSystemClock();
  } else {
    transactionCount++;
  }
}

bool CDatabaseIndex::NeedsCommit() {
  CSingleLock lock(&indexLock, 1);
  if (transactionCount < 0) return false;
  return ReadSystemClock() - transactionStart > kCommitAgeSeconds || transactionCount > changeLimit;
}

void CDatabaseIndex::EndTransaction() {
  if (transactionCount < 0) return;
  transactionCount = -1;
  database.Commit();
}

void CDatabaseIndex::Commit() {
  CSingleLock lock(&indexLock, 1);
  if (!open) return;
  // The flush step may take long; a query waiting for the index gets in meanwhile.
  lock.Unlock();
  FlushHook();
  lock.Lock();
  if (!open) return;
  CommitHook();
  EndTransaction();
  SaveHeader();
  CommittedHook();
}

int32_t CDatabaseIndex::SaveHeader() { return header.Save(GetHeaderPath()) ? 0 : -1; }

void CDatabaseIndex::CloseStores() {
  EndTransaction();
  database.Close();
}

void CDatabaseIndex::Close() {
  CSingleLock lock(&indexLock, 1);
  if (!open) return;
  CommitHook();
  EndTransaction();
  SaveHeader();
  CloseStores();
  open = false;
}

int32_t CDatabaseIndex::DeleteIndex() {
  CSingleLock lock(&indexLock, 1);
  CloseStores();
  open = false;
  DeleteFileSafely(GetHeaderPath(), 0, false);
  for (const char* part : {kIndexDatabaseFolder, kIndexDataFolder}) {
    CXStr path(folder);
    path.Append(part);
    RemoveFolderTree(path.GetTextOrEmpty());
  }
  // The date range survives the delete; the ids start again.
  header.nextRecordId = 1;
  header.kind = kIndexKindDatabase;
  const CXStr reopenName(name);
  const CXStr reopenFolder(folder);
  return Open(reopenName.GetTextOrEmpty(), reopenFolder.GetTextOrEmpty(), maxSize);
}

int32_t CDatabaseIndex::MoveIndex(const char* newDir) {
  CSingleLock lock(&indexLock, 1);
  CXStr target(newDir);
  EnsureTrailingBackslash(target);
  const CXStr oldFolder(folder);
  const CXStr reopenName(name);
  if (FoldersOverlap(oldFolder.GetTextOrEmpty(), target.GetTextOrEmpty())) {
    SetLastError("cannot move the index from '%s' into '%s'", oldFolder.GetTextOrEmpty(),
                 target.GetTextOrEmpty());
    return kIndexResultFailed;
  }
  if (!CDirectoryScan(target.GetTextOrEmpty()).IsEmpty()) {
    SetLastError("the folder '%s' already holds files", target.GetTextOrEmpty());
    return kIndexResultFailed;
  }
  open = false;
  CloseStores();
  const bool moved = MoveFolder(oldFolder.GetTextOrEmpty(), target.GetTextOrEmpty());
  const CXStr failure(lastError.GetTextOrEmpty());
  const int32_t reopened = Open(reopenName.GetTextOrEmpty(),
                                moved ? target.GetTextOrEmpty() : oldFolder.GetTextOrEmpty(),
                                maxSize);
  if (!moved) {
    lastError.AssignCString(failure.GetTextOrEmpty());
    return kIndexResultFailed;
  }
  return reopened;
}

bool CDatabaseIndex::MoveFolder(const char* from, const char* to) {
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

int32_t CDatabaseIndex::MoveIndexIfDifferent(const char* newDir) {
  if (newDir == nullptr || *newDir == 0) return 1;
  if (IsSamePath(newDir, GetFolder())) return 1;
  return MoveIndex(newDir);
}

int32_t CDatabaseIndex::GetBatchStart(CHTTPRequest& request) { return QueryBatchStart(request); }

int32_t CDatabaseIndex::GetBatchLength(CHTTPRequest& request) {
  return QueryBatchLength(request, defaultBatchLength);
}

int32_t CDatabaseIndex::GetThreshold(CHTTPRequest& request) {
  return QueryThreshold(request, defaultThreshold);
}

bool CDatabaseIndex::GetDedup(CHTTPRequest& request) { return QueryDedup(request); }

int32_t CDatabaseIndex::GetSort(CHTTPRequest& request, int32_t* secondSort) {
  if (secondSort != nullptr) *secondSort = kSortNone;
  return ParseSortKey(request.GetQueryVar(4, "sort", true));
}

int32_t CDatabaseIndex::ParseSortKey(const char* text) { return ParseBaseSortKey(text); }

bool CDatabaseIndex::GetQueryOptions(CHTTPRequest& request, int32_t* start, int32_t* length,
                                     int32_t* threshold, int32_t* sort) {
  if (start != nullptr) *start = GetBatchStart(request);
  if (length != nullptr) *length = GetBatchLength(request);
  if (threshold != nullptr) *threshold = GetThreshold(request);
  if (sort != nullptr) *sort = GetSort(request, nullptr);
  lastDedup = GetDedup(request);
  return lastDedup;
}

void CDatabaseIndex::SetLastError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  lastError.Empty();
  lastError.FormatV(format, arguments);
  va_end(arguments);
}
