// Converting a file time (100-ns units since 1601, shared/platform/file_time.h) into a
// TimeValue, directly or by reading it as local wall-clock fields.
//
// Interface:
//   ConvertFileTime(fileTime, &time, viaLocal)  true on success; on failure the time is
//       -1 and the answer false.
//     viaLocal false: (fileTime - the file time of 1970-01-01) / 10,000,000, in 64 bits;
//     viaLocal true:  the file time broken into calendar fields, which the C library's
//       mktime reads as local time (daylight saving decided by the zone rules).
#ifndef SHARED_BASE_FILES_FILE_TIME_CONVERT_H
#define SHARED_BASE_FILES_FILE_TIME_CONVERT_H

#include "shared/base/time/time_value.h"
#include "shared/platform/file_time.h"

bool ConvertFileTime(FileTime fileTime, TimeValue* time, bool viaLocal);

#endif  // SHARED_BASE_FILES_FILE_TIME_CONVERT_H
