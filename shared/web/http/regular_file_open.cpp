// Opening regular files for HTTP bodies (see regular_file_open.h).
#include "shared/web/http/regular_file_open.h"

#include <cstdio>

bool OpenRegularFileForReading(CDiskFile& file, const char* path, FileStatus* status) {
  file.Close();
  *status = FileStatus{};
  FileStatus before;
  if (path == nullptr || FsStat(path, &before) != FsError::kNone || !IsRegularMode(before.mode)) {
    return false;
  }
  if (!file.OpenPath(path, 0)) return false;
  if (FsStreamStatus(file.GetFile(), status) != FsError::kNone || !IsRegularMode(status->mode)) {
    file.Close();
    *status = FileStatus{};
    return false;
  }
  // Pieces are read whole into their destination, so a stream buffer would only add a
  // copy (and its allocation and a status call on the first read).
  setvbuf(file.GetFile(), nullptr, _IONBF, 0);
  return true;
}
