// CHTTPBodyFile: the temporary file that receives a request body while it arrives: a
// multipart/form-data body, split from it into variables and uploaded files, or any
// other body past what a connection keeps in memory, read back by the request's
// handler.
//
// Interface: Create(folder, formData) makes the file; IsFormData; Write appends;
// LackedRoom tells that a Write failed for the bound on all bodies (http_body_spool.h);
// GetLength; Rewind and Read read it back from the start (again after each Rewind);
// GetPath. The destructor closes the file and deletes it.
//
// Ownership: the request reader creates it, hands it to the request when the request is
// loaded (std::unique_ptr), and the request drops it once the body has been split or the
// request is reset: whoever holds it last deletes the file.
//
// Every byte written counts in CHTTPBodySpool::Shared() until the file is deleted.
//
// Security: the file is created under a fresh random name with O_EXCL|O_NOFOLLOW and
// mode 0600 (OpenNewTempFile) and written through the descriptor it was created with,
// never reopened by name.
#ifndef SHARED_WEB_HTTP_HTTP_BODY_FILE_H
#define SHARED_WEB_HTTP_HTTP_BODY_FILE_H

#include <cstdint>
#include <memory>

#include "shared/base/streams/file_stream.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

class CHTTPBodyFile {
 public:
  // A new empty file in folder, for a multipart/form-data body when formData is set;
  // null when it cannot be created.
  static std::unique_ptr<CHTTPBodyFile> Create(const char* folder, bool formData);
  ~CHTTPBodyFile();
  CHTTPBodyFile(const CHTTPBodyFile&) = delete;
  CHTTPBodyFile& operator=(const CHTTPBodyFile&) = delete;

  // Appends the bytes; false when the file did not take them, or when they would pass
  // the bound on the bodies on disk (LackedRoom; nothing is written then).
  bool Write(int32_t count, const char* bytes);
  bool LackedRoom() const { return lackedRoom; }
  int64_t GetLength() const { return stream.GetLength(); }
  // Writes what is buffered and goes back to the start for Read; false on failure.
  bool Rewind();
  // The next bytes, at most n: *data points at them until the next call. Answers their
  // count, 0 at the end, -1 on a read error.
  int32_t Read(int32_t n, const char** data);
  const CXStr& GetPath() const { return path; }
  bool IsFormData() const { return formData; }

 private:
  CHTTPBodyFile() = default;

  CFileStream stream;
  CXStr path;
  CStr folder;
  int64_t counted = 0;  // in the spool's account
  bool formData = false;
  bool lackedRoom = false;
};

#endif  // SHARED_WEB_HTTP_HTTP_BODY_FILE_H
