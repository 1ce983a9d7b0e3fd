// CHTTPUploadedFile: one file part of a multipart/form-data request, stored in a
// temporary file of its own while the request is handled.
//
// Interface: the fields (temporary path, file name as sent, content type, the form field
// it came in).
//
// Security: fileName is exactly what the client sent (quotes removed, nothing decoded):
// it may hold a path ("C:\x\a.txt", "../../etc/cron.d/x"), separators, control or zero
// bytes, or be "." or "..". A consumer that stores the file under the client's name
// (webmail attachments, web folders, archive uploads) takes the leaf (GetPathLeafName;
// mind a zero byte, which would hide the rest of the name from C-string helpers) and
// sanitises it (SanitiseFileNameBuf) before it goes near the file system, an archive
// entry or a header; for display and logs it is escaped. tempPath is
// made by this system (a fresh exclusive name, mode 0600, in the HTTP temp folder) and is
// the only path of an upload to be opened. The file is deleted when the request is
// reset; a consumer that keeps it moves it away first.
#ifndef SHARED_WEB_HTTP_HTTP_UPLOADED_FILE_H
#define SHARED_WEB_HTTP_HTTP_UPLOADED_FILE_H

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

class CHTTPUploadedFile {
 public:
  CHTTPUploadedFile() = default;
  virtual ~CHTTPUploadedFile() = default;
  CHTTPUploadedFile(const CHTTPUploadedFile&) = delete;
  CHTTPUploadedFile& operator=(const CHTTPUploadedFile&) = delete;

  CXStr tempPath;     // the file that holds the uploaded bytes
  CStr fileName;      // the part's "filename" as sent; see the security note above
  CStr contentType;   // the part's Content-Type value; empty when it has none
  CStr fieldName;     // the form field ("name") the file came in
};

#endif  // SHARED_WEB_HTTP_HTTP_UPLOADED_FILE_H
