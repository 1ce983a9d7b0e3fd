// CIndexBase: what both index families of the archive share (the database indexes and
// the full-text indexes derive from it): the index folder with its header
// "<name>.mih", the index lock, deleting and moving the whole index, and the query
// options of query-port requests. Each family adds its own stores, commit and close.
//
// Interface:
//   Open(name, dir, maxSize) (each family's): opens the stores below the folder;
//   OpenFolderAndHeader(name, dir, maxSize) -> 0, or -1 when the folder cannot be made
//     (the first step of every Open): the folder with a trailing '/' and the header,
//     read when it exists, else written from the values in memory;
//   DeleteIndex() and MoveIndex(newDir) -> 0 or -1 (both reopen the index through Open);
//   MoveIndexIfDifferent(newDir) -> 1 when nothing needed to move, else MoveIndex;
//   NeedsCommit(), GetMemoryUse() (0 and false here); SaveHeader(); UpdateDateRange(date);
//   the query options GetBatchStart .. ParseSortKey and GetQueryOptions; IsOpen,
//   GetFolder, GetName, GetMaxSize, GetHeader, GetLastErrorText, GetIndexLock.
//
// What a family supplies: CloseStores() (closes its stores and databases before a
// delete or a move; safe on closed stores) and GetStoreFolders() (the folders below the
// index folder that a delete removes with everything in them).
//
// Results: 0 success, -1 failure with GetLastErrorText saying why.
//
// A move first tries to rename the index folder in one step; where that is not possible
// (another file system) it moves file by file and, when that fails part way, moves the
// files back, reopens the index where it was and answers -1: an index is never left
// split between two folders or closed after a failed move. A move into a folder that
// already holds files, or into or out of its own tree, is refused.
//
// Concurrency: every writer (open, add, commit, delete, move) holds the index lock, a
// re-entrant lock that the indexer thread and the query port each take through a scoped
// holder of their own. The open flag is read by the servers without the lock.
#ifndef ARCHIVEINDEX_INDEXES_INDEX_BASE_H
#define ARCHIVEINDEX_INDEXES_INDEX_BASE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "archiveindex/indexes/index_header.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"

class CHTTPRequest;

inline constexpr int32_t kIndexResultOk = 0;
inline constexpr int32_t kIndexResultFailed = -1;

class CIndexBase {
 public:
  // kind: the header's index kind of a new (or deleted) index.
  explicit CIndexBase(int32_t kind);
  virtual ~CIndexBase();
  CIndexBase(const CIndexBase&) = delete;
  CIndexBase& operator=(const CIndexBase&) = delete;

  virtual int32_t Open(const char* name, const char* dir, int64_t maxSize) = 0;
  virtual int32_t DeleteIndex();
  virtual int32_t MoveIndex(const char* newDir);
  int32_t MoveIndexIfDifferent(const char* newDir);
  virtual bool NeedsCommit() { return false; }
  virtual int64_t GetMemoryUse() { return 0; }
  virtual int32_t SaveHeader();
  void UpdateDateRange(TimeValue date) { header.UpdateDateRange(date); }

  // --- Query options of a query-port request ----------------------------------------
  int32_t GetBatchStart(CHTTPRequest& request);
  int32_t GetBatchLength(CHTTPRequest& request);
  int32_t GetThreshold(CHTTPRequest& request);
  bool GetDedup(CHTTPRequest& request);
  // The code of "sort"; *secondSort (when given) is always 0.
  int32_t GetSort(CHTTPRequest& request, int32_t* secondSort);
  virtual int32_t ParseSortKey(const char* text);
  // Fills the four outputs (each may be null) and answers the de-duplication flag, which
  // it also keeps (GetLastDedup).
  bool GetQueryOptions(CHTTPRequest& request, int32_t* start, int32_t* length,
                       int32_t* threshold, int32_t* sort);
  bool GetLastDedup() const { return lastDedup; }

  bool IsOpen() const { return open; }
  const char* GetName() const { return name.GetTextOrEmpty(); }
  const char* GetFolder() const { return folder.GetTextOrEmpty(); }
  int64_t GetMaxSize() const { return maxSize; }
  const CIndexHeader& GetHeader() const { return header; }
  const char* GetLastErrorText() const { return lastError.GetTextOrEmpty(); }
  CCriticalSection& GetIndexLock() { return indexLock; }

 protected:
  int32_t OpenFolderAndHeader(const char* indexName, const char* dir, int64_t maxSizeArgument);
  virtual void CloseStores() = 0;
  virtual std::vector<const char*> GetStoreFolders() const = 0;
  void SetOpen(bool isOpen) { open = isOpen; }
  void SetLastError(const char* format, ...) QZV_PRINTF_FORMAT(2, 3);
  void ClearLastError() { lastError.Empty(); }
  // The header the derived index advances as it stores documents.
  CIndexHeader& Header() { return header; }
  // The header path of the open index.
  const char* GetHeaderPath() const { return headerPath.GetTextOrEmpty(); }
  // GetFolder() followed by `part`.
  CXStr FolderPath(const char* part) const;
  int32_t defaultBatchLength;
  int32_t defaultThreshold = 0;

 private:
  // The move itself, with the lock held and the index closed; false with the error set.
  bool MoveFolder(const char* from, const char* to);

  std::atomic<bool> open{false};  // read by the servers without the lock
  CCriticalSection indexLock;
  const int32_t initialKind;
  CIndexHeader header;
  CXStr headerPath;
  CXStr name;
  CXStr folder;  // with a trailing '/'
  int64_t maxSize = 0;
  bool lastDedup = true;
  CStr lastError;
};

#endif  // ARCHIVEINDEX_INDEXES_INDEX_BASE_H
