// CHTTPUploadWriter: stores the file parts of a multipart body as uploaded files, each
// in a temporary file of its own, and records them in the request's list.
//
// Interface: CHTTPUploadWriter(folder, list) and the CMultipartFileSink operations
// (BeginFile, WriteFile, EndFile). A part that ends complete becomes a
// CHTTPUploadedFile appended to the list (which owns it from then on); any other part's
// file is deleted.
//
// Security: every file is created under a fresh random name in the folder with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 (OpenNewTempFile) and written through the
// stream it was created with. No byte of the client's file name reaches the path.
#ifndef SHARED_WEB_HTTP_HTTP_UPLOAD_WRITER_H
#define SHARED_WEB_HTTP_HTTP_UPLOAD_WRITER_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/http_uploaded_file.h"
#include "shared/web/http/multipart_splitter.h"

class CHTTPUploadWriter : public CMultipartFileSink {
 public:
  CHTTPUploadWriter(const char* folder, CExtendibleList<CHTTPUploadedFile>& uploads);
  ~CHTTPUploadWriter() override;

  bool BeginFile(const CStr& fieldName, const CStr& fileName,
                 const CStr& contentType) override;
  bool WriteFile(int32_t count, const char* bytes) override;
  const CXStr* EndFile(bool keep) override;

 private:
  // Closes and deletes the file of the part in progress, if any.
  void Discard();

  CStr folder;
  CExtendibleList<CHTTPUploadedFile>& uploads;
  std::unique_ptr<CHTTPUploadedFile> current;
  FsScopedStream stream;
};

#endif  // SHARED_WEB_HTTP_HTTP_UPLOAD_WRITER_H
