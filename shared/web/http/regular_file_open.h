// Opening a file that is about to be sent as an HTTP body: only a regular file, read
// only, with the status of what was actually opened.
//
// Interface:
//   OpenRegularFileForReading(file, path, &status) -> true with the file open for reading
//       (unbuffered: callers read whole pieces) and status := the open file's size and
//       times; false, nothing open, when the path cannot be read or is no regular file.
//
// Security: a FIFO would block the main loop and a device or folder has no length to
// promise, so only regular files pass, checked on the path and again on the open file
// (the path may have been replaced in between). Confining the path is the caller's job.
#ifndef SHARED_WEB_HTTP_REGULAR_FILE_OPEN_H
#define SHARED_WEB_HTTP_REGULAR_FILE_OPEN_H

#include "shared/base/files/disk_file.h"
#include "shared/platform/file_system.h"

bool OpenRegularFileForReading(CDiskFile& file, const char* path, FileStatus* status);

#endif  // SHARED_WEB_HTTP_REGULAR_FILE_OPEN_H
