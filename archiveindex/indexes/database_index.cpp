// The database index base (see database_index.h).
#include "archiveindex/indexes/database_index.h"

#include "archiveindex/stored_formats.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"

CDatabaseIndex::CDatabaseIndex() : CIndexBase(kIndexKindDatabase) {}

CDatabaseIndex::~CDatabaseIndex() { Close(); }

int32_t CDatabaseIndex::Open(const char* indexName, const char* dir, int64_t maxSizeArgument) {
  CSingleLock lock(&GetIndexLock(), 1);
  const int32_t result = OpenFolderAndHeader(indexName, dir, maxSizeArgument);
  if (result != kIndexResultOk) return result;
  for (const char* part : GetStoreFolders()) {
    const CXStr path = FolderPath(part);
    if (!IsPathReadable(path.GetTextOrEmpty()) &&
        !CreateDirectoryPath(path.GetTextOrEmpty(), kPrivateFolderMode)) {
      SetLastError("cannot create the index folder '%s'", path.GetTextOrEmpty());
      return kIndexResultFailed;
    }
  }
  if (Header().earliestDate == -1) Header().earliestDate = GetPathCreatedTime(GetHeaderPath());
  SetOpen(true);
  return kIndexResultOk;
}

std::vector<const char*> CDatabaseIndex::GetStoreFolders() const {
  return {kIndexDatabaseFolder, kIndexDataFolder};
}

void CDatabaseIndex::CountChange() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (transactionCount >= 0 && !database.IsInTransaction()) transactionLost = true;
  if (transactionCount < 0 || !database.IsInTransaction()) {
    // Immediate, not exclusive: other writers stay out, and the search threads' own
    // connections go on reading the last commit while the e-mails are stored, their words
    // cut, until the commit itself.
    database.Begin(kSQLBeginImmediate);
    transactionCount = 0;
    transactionStart = ReadSystemClock();
  } else {
    transactionCount++;
  }
}

bool CDatabaseIndex::NeedsCommit() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (transactionCount < 0) return false;
  return ReadSystemClock() - transactionStart > kCommitAgeSeconds || transactionCount > changeLimit;
}

bool CDatabaseIndex::EndTransaction() {
  if (transactionCount < 0) return true;
  if (transactionLost || !database.IsInTransaction()) {
    SetLastError("the database ended the transaction after a failed write");
    DiscardTransaction();
    return false;
  }
  transactionCount = -1;
  if (IsSQLSuccess(database.Commit())) return true;
  SetLastError("cannot commit the database: %s", database.GetLastError().GetTextOrEmpty());
  // A commit that failed may leave the transaction open; what it holds goes.
  transactionCount = 0;
  DiscardTransaction();
  return false;
}

void CDatabaseIndex::DiscardTransaction() {
  if (transactionCount < 0) return;
  transactionCount = -1;
  transactionLost = false;
  if (database.IsInTransaction()) database.Rollback();
}

bool CDatabaseIndex::Commit() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) return true;
  // The flush step may take long; a query waiting for the index gets in meanwhile.
  lock.Unlock();
  FlushHook();
  lock.Lock();
  if (!IsOpen()) return true;
  // Rows are committed only once what they point at is on disk.
  if (!CommitHook()) {
    SetLastError("cannot write the index's stores");
    DiscardTransaction();
    return false;
  }
  if (!EndTransaction()) return false;
  SaveHeader();
  CommittedHook();
  return true;
}

void CDatabaseIndex::CloseStores() {
  EndTransaction();
  database.Close();
}

void CDatabaseIndex::Close() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) return;
  if (CommitHook()) {
    EndTransaction();
  } else {
    DiscardTransaction();
  }
  SaveHeader();
  CloseStores();
  SetOpen(false);
}
