// CSQLBlob: blob data waiting to be bound to a statement's "$BLOB<n>" parameter, or an open
// incremental-blob handle on one value of a row (CSQLDatabase::BlobGet).
//
// Interface: construction with data (bound as it is) or with a size (bound as that many
// zero bytes); GetSize, Read, Write, Close; TakeHandle (for BlobGet).
//
// Read and Write never reach past the end of the blob: a request past the end is cut to
// what fits (Write then answers 1), and an offset outside the blob answers 1. The
// destructor closes an open handle.
#ifndef SHARED_STORAGE_SQL_SQL_BLOB_H
#define SHARED_STORAGE_SQL_SQL_BLOB_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

struct sqlite3_blob;

class CSQLBlob {
 public:
  // Not yet read, no handle, no data.
  CSQLBlob() = default;
  // Data to bind (a null pointer binds a zero-filled blob of `size` bytes instead).
  CSQLBlob(std::unique_ptr<CStr> data, int32_t size);
  // A zero-filled blob of `size` bytes to bind.
  explicit CSQLBlob(int32_t size) : size(size) {}
  virtual ~CSQLBlob();
  CSQLBlob(const CSQLBlob&) = delete;
  CSQLBlob& operator=(const CSQLBlob&) = delete;

  // With an open handle and size not yet read: sqlite3_blob_bytes. Answers size.
  int32_t GetSize();
  // size := -1; closes an open handle.
  void Close();
  // Reads up to *length bytes from offset into buffer; *length is cut to the end of the
  // blob. 1 without a handle or for an offset outside the blob; else the engine's code.
  int32_t Read(int32_t offset, void* buffer, int32_t* length);
  // Writes *length bytes at offset; when they do not fit, *length is cut, that much is
  // written and 1 answered. 1 without a handle or for an offset outside the blob.
  int32_t Write(int32_t offset, const void* bytes, int32_t* length);

  // Closes the held handle and takes `newHandle` (size not yet read).
  void TakeHandle(sqlite3_blob* newHandle);
  bool IsOpen() const { return handle != nullptr; }
  const CStr* GetData() const { return data.get(); }
  // The size a zero-filled blob is bound with (the field itself, not read).
  int32_t GetBindSize() const { return size; }

 private:
  int32_t size = -1;                // bind size, or the cached size of an open blob
  sqlite3_blob* handle = nullptr;   // open incremental-blob handle
  std::unique_ptr<CStr> data;       // content to bind
};

#endif  // SHARED_STORAGE_SQL_SQL_BLOB_H
