// ConvertFileTime over the platform's file-time arithmetic and mktime.
#include "shared/base/files/file_time_convert.h"

#include <ctime>

bool ConvertFileTime(FileTime fileTime, TimeValue* time, bool viaLocal) {
  if (time == nullptr) return false;
  *time = -1;
  if (fileTime < 0) return false;
  if (!viaLocal) {
    *time = FileTimeToUnixTime(fileTime);
    return true;
  }
  SystemTime fields;
  if (!FileTimeToSystemTime(fileTime, &fields)) return false;
  struct tm local = SystemTimeToTm(fields);
  local.tm_isdst = -1;
  time_t seconds = mktime(&local);
  // mktime answers -1 both for failure and for the last local second of 1969.
  if (seconds == static_cast<time_t>(-1) && fields.year != 1969 && fields.year != 1970) {
    return false;
  }
  *time = static_cast<TimeValue>(seconds);
  return true;
}
