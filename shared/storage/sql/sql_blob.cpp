// CSQLBlob and the connection's blob operations BlobGet and BlobRead.
#include "shared/storage/sql/sql_blob.h"

#include <sqlite3.h>


#include "shared/base/strings/xstr.h"
#include "shared/storage/sql/sql_database.h"

// Wraps an SQLite incremental blob handle and gives the database two ways to reach a blob: BlobGet
// opens one into a CSQLBlob, and BlobRead uses that to copy a whole blob into a string. The
// CSQLBlob owns its handle and closes it on destruction or when it takes another. Reads and writes
// are clipped to the blob's size, which a handle cannot change.
CSQLBlob::CSQLBlob(std::unique_ptr<CStr> content, int32_t bindSize)
    : size(bindSize), data(std::move(content)) {}

CSQLBlob::~CSQLBlob() { Close(); }

int32_t CSQLBlob::GetSize() {
  // Asks SQLite once and keeps the answer; -1 means not yet known.
  if (handle != nullptr && size == -1) size = sqlite3_blob_bytes(handle);
  return size;
}

void CSQLBlob::Close() {
  // Reset even without a handle, so that the next handle's size is asked for afresh.
  size = -1;
  if (handle == nullptr) return;
  sqlite3_blob_close(handle);
  handle = nullptr;
}

void CSQLBlob::TakeHandle(sqlite3_blob* newHandle) {
  Close();
  handle = newHandle;
}

// The length goes in as the room in buffer and comes out as the bytes asked of SQLite: with 10
// bytes, offset 8 and length 5 it becomes 2. An offset at the end is an error, so an empty blob
// cannot be read.
int32_t CSQLBlob::Read(int32_t offset, void* buffer, int32_t* length) {
  if (handle == nullptr || buffer == nullptr || length == nullptr || *length < 0) return kSQLError;
  const int32_t total = GetSize();
  if (offset < 0 || offset >= total) return kSQLError;
  // Subtracting keeps the test free of the overflow that offset + length could cause.
  if (*length > total - offset) *length = total - offset;
  return sqlite3_blob_read(handle, buffer, *length, offset);
}

int32_t CSQLBlob::Write(int32_t offset, const void* bytes, int32_t* length) {
  if (handle == nullptr || bytes == nullptr || length == nullptr || *length < 0) return kSQLError;
  const int32_t total = GetSize();
  if (offset < 0 || offset >= total) return kSQLError;
  if (*length <= total - offset) return sqlite3_blob_write(handle, bytes, *length, offset);
  *length = total - offset;
  const int32_t code = sqlite3_blob_write(handle, bytes, *length, offset);
  // A clipped write stores what fits and reports it in length, yet still answers an error so that
  // the caller notices the lost tail.
  return code != SQLITE_OK ? code : kSQLError;
}

int32_t CSQLDatabase::BlobGet(const char* table, const char* column, int64_t rowId,
                              bool readOnly, CSQLBlob& blob) {
  if (table == nullptr || *table == 0 || column == nullptr || *column == 0 || rowId == 0 ||
      handle == nullptr) {
    return kSQLError;
  }
  sqlite3_blob* newHandle = nullptr;
  const int32_t code =
      sqlite3_blob_open(handle, "main", table, column, rowId, readOnly ? 0 : 1, &newHandle);
  if (code != SQLITE_OK) {
    if (newHandle != nullptr) sqlite3_blob_close(newHandle);
    const char* message = sqlite3_errmsg(handle);
    lastError.AssignCString(message != nullptr ? message : "");
    if (IsTracing()) {
      CStr text;
      text.Append(table);
      text.Append(".");
      text.Append(column);
      text.Append(" ");
      text.AppendInt64(rowId);
      Trace(kSQLTraceFailure, "BlobGet", text.GetTextOrEmpty(), lastError.GetTextOrEmpty());
    }
    return code;
  }
  // Reached only on success, so a failed open leaves the caller's blob with its former handle.
  blob.TakeHandle(newHandle);
  return kSQLOk;
}

int32_t CSQLDatabase::BlobRead(const char* table, const char* column, int64_t rowId,
                               CXStr& text) {
  CSQLBlob blob;
  int32_t code = BlobGet(table, column, rowId, true, blob);
  if (code != kSQLOk) return code;
  const int32_t size = blob.GetSize();
  // An empty blob counts as success and leaves text unchanged; this also avoids Read, which
  // refuses offset 0 here.
  if (size <= 0) return kSQLOk;
  CXStr content;
  if (content.Reserve2(size + 1) < size + 1) return SQLITE_NOMEM;
  int32_t length = size;
  code = blob.Read(0, content.Data(), &length);
  if (code != kSQLOk) return code;
  content.SetBytes(length, content.Data());
  // Handed over only after a full read, so an error leaves the caller's text untouched.
  text.Take(content);
  return kSQLOk;
}
