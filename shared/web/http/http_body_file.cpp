// CHTTPBodyFile: a request body kept in a temporary file (see http_body_file.h).
#include "shared/web/http/http_body_file.h"

#include "shared/base/files/file_delete.h"
#include "shared/base/files/temp_names.h"
#include "shared/web/http/http_body_spool.h"

// Charges each write to the shared spool before the bytes reach the stream, and keeps the sum in
// counted so that the destructor can return exactly that amount. Failures come back as return
// values: null, false or -1.
std::unique_ptr<CHTTPBodyFile> CHTTPBodyFile::Create(const char* folder, bool formData) {
  std::unique_ptr<CHTTPBodyFile> file(new CHTTPBodyFile());
  file->formData = formData;
  file->folder.AssignCString(folder);
  FILE* opened = OpenNewTempFile(folder, kTempFileMode, file->path);
  if (opened == nullptr) return nullptr;
  file->stream.AttachFile(opened);
  return file;
}

CHTTPBodyFile::~CHTTPBodyFile() {
  stream.Close();
  DeleteFileSafely(path.GetTextOrEmpty(), 0, false);
  // Given back last, so the account never shows room that the file still occupies.
  CHTTPBodySpool::Shared().Give(counted);
}

bool CHTTPBodyFile::Write(int32_t count, const char* bytes) {
  if (count <= 0) return true;
  if (!CHTTPBodySpool::Shared().Take(folder.GetTextOrEmpty(), count)) {
    lackedRoom = true;
    return false;
  }
  // Added before the outcome of the write is known: if the stream fails, the charge stays until
  // the destructor returns it.
  counted += count;
  return stream.Write(count, bytes) == kStreamOk;
}

bool CHTTPBodyFile::Rewind() { return stream.Rewind() == kStreamOk; }

int32_t CHTTPBodyFile::Read(int32_t n, const char** data) {
  int32_t count = 0;
  *data = nullptr;
  if (stream.ReadBytes(n, &count, data) != kStreamOk) return -1;
  return count;
}
