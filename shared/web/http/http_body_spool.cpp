// CHTTPBodySpool: the bytes of request bodies on disk, bounded (see http_body_spool.h).
#include "shared/web/http/http_body_spool.h"

#include "shared/base/files/file_queries.h"

// Keeps one mutex-guarded count of body bytes, which Take raises and Give lowers. HasRoomFor
// compares but reserves nothing, so a Take after it can still be refused.
CHTTPBodySpool& CHTTPBodySpool::Shared() {
  static CHTTPBodySpool spool;
  return spool;
}

int64_t CHTTPBodySpool::MeasureBound(const char* folder) const {
  int64_t availableKB = 0;
  if (!GetDiskSpaceKB(folder, nullptr, nullptr, &availableKB) || availableKB < 0) return -1;
  // The held bytes no longer show as available, so they are added back: 900 KB available and 100
  // KB held give a bound of 500 KB. Callers hold the mutex.
  return (availableKB * 1024 + held) / 2;
}

bool CHTTPBodySpool::HasRoomFor(const char* folder, int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  bound = MeasureBound(folder);
  takenSinceMeasure = 0;
  return bytes >= 0 && held + bytes <= bound;
}

bool CHTTPBodySpool::Take(const char* folder, int64_t bytes) {
  if (bytes <= 0) return true;
  std::lock_guard<std::mutex> lock(mutex);
  if (bound < 0 || takenSinceMeasure + bytes > kMeasureStep) {
    bound = MeasureBound(folder);
    takenSinceMeasure = 0;
  }
  // An unmeasurable disk leaves bound at -1, which refuses here and makes the next Take measure
  // again.
  if (held + bytes > bound) return false;
  held += bytes;
  takenSinceMeasure += bytes;
  return true;
}

void CHTTPBodySpool::Give(int64_t bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  held = bytes < held ? held - bytes : 0;
}

int64_t CHTTPBodySpool::GetHeld() {
  std::lock_guard<std::mutex> lock(mutex);
  return held;
}
