// CHTTPUploadWriter: file parts into temporary files (see http_upload_writer.h).
#include "shared/web/http/http_upload_writer.h"

#include <cstdio>

#include "shared/base/files/file_delete.h"
#include "shared/base/files/temp_names.h"

// The list is held by reference and must outlive the writer.
CHTTPUploadWriter::CHTTPUploadWriter(const char* folder,
                                     CExtendibleList<CHTTPUploadedFile>& uploads)
    : folder(folder), uploads(uploads) {}

CHTTPUploadWriter::~CHTTPUploadWriter() { Discard(); }

bool CHTTPUploadWriter::BeginFile(const CStr& fieldName, const CStr& fileName,
                                  const CStr& contentType) {
  // A part that was never ended is dropped here, along with its file.
  Discard();
  auto file = std::make_unique<CHTTPUploadedFile>();
  stream.reset(OpenNewTempFile(folder.GetTextOrEmpty(), kTempFileMode, file->tempPath));
  if (stream == nullptr) return false;
  file->fieldName = fieldName;
  file->fileName = fileName;
  file->contentType = contentType;
  // Set only once the file is open, so after a failed open WriteFile returns false and EndFile
  // null.
  current = std::move(file);
  return true;
}

bool CHTTPUploadWriter::WriteFile(int32_t count, const char* bytes) {
  // A count of 0 succeeds while a file is open, since fwrite then returns 0.
  if (stream == nullptr || count < 0) return false;
  return fwrite(bytes, 1, static_cast<size_t>(count), stream.get()) ==
         static_cast<size_t>(count);
}

const CXStr* CHTTPUploadWriter::EndFile(bool keep) {
  if (current == nullptr) return nullptr;
  // A full disk may show only when the last buffered bytes are written at the close.
  const bool closed = FsCloseStream(&stream);
  // SetAt runs only for a kept, cleanly closed part. Until it succeeds, current still owns the
  // object, so Discard can delete the file.
  if (!keep || !closed || uploads.SetAt(-1, current.get()) < 0) {
    Discard();
    return nullptr;
  }
  return &current.release()->tempPath;
}

// After a successful EndFile current is null, so the stored file stays.
void CHTTPUploadWriter::Discard() {
  stream.reset();
  if (current != nullptr) DeleteFileSafely(current->tempPath.GetTextOrEmpty(), 0, false);
  current.reset();
}
