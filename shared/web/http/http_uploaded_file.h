// CHTTPUploadedFile: one file part of a multipart/form-data request, stored in a
// temporary file of its own while the request is handled.
//
// Interface: the fields (temporary path, file name as sent, content type, the form field
// it came in); GetSafeFileName.
//
// Security: fileName is exactly what the client sent (quotes removed, nothing decoded):
// it may hold a path ("C:\x\a.txt", "../../etc/cron.d/x"), separators, control bytes or
// be "." or "..". Webmail, web folders and every other consumer must take the name from
// GetSafeFileName before it goes anywhere near the file system (a folder join, an
// archive entry, a Content-Disposition header); fileName is for display and logs only,
// escaped there. tempPath is made by this system (a fresh exclusive name, mode 0600, in
// the HTTP temp folder) and is the only path of an upload to be opened. The file is
// deleted when the request is reset; a consumer that keeps it moves it away first.
#ifndef SHARED_WEB_HTTP_HTTP_UPLOADED_FILE_H
#define SHARED_WEB_HTTP_HTTP_UPLOADED_FILE_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

// The longest name GetSafeFileName answers, in bytes: room below the file systems' 255
// for a suffix that a consumer adds to make the name unique.
inline constexpr int32_t kMaxSafeUploadName = 200;

class CHTTPUploadedFile {
 public:
  CHTTPUploadedFile() = default;
  virtual ~CHTTPUploadedFile() = default;
  CHTTPUploadedFile(const CHTTPUploadedFile&) = delete;
  CHTTPUploadedFile& operator=(const CHTTPUploadedFile&) = delete;

  // The name to store the file under: the last element of fileName (after the last '/'
  // or '\\'), sanitised (SanitiseFileNameBuf: no separators, no control or shell bytes,
  // never "." or ".."), shortened to kMaxSafeUploadName bytes keeping a short extension
  // and never cutting a UTF-8 sequence; "upload" when nothing usable is left.
  CXStr GetSafeFileName() const;

  CXStr tempPath;     // the file that holds the uploaded bytes
  CStr fileName;      // the part's "filename" as sent; see the security note above
  CStr contentType;   // the part's Content-Type value; empty when it has none
  CStr fieldName;     // the form field ("name") the file came in
};

#endif  // SHARED_WEB_HTTP_HTTP_UPLOADED_FILE_H
