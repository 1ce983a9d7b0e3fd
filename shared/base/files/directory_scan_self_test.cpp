// The directory-scan timing self-test: entries deleted by the caller against entries
// given back for reuse.
#include "shared/base/files/directory_scan_self_test.h"

#include <chrono>
#include <cstdio>

#include "shared/base/files/directory_scan.h"
#include "shared/base/strings/str.h"

namespace {

// One walk; every entry deleted (never given back, so none is the scan's spare) or
// recycled. Answers the number of entries.
int64_t Walk(CDirectoryScan& scan, bool recycle) {
  int64_t entries = 0;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    ++entries;
    if (recycle) {
      scan.RecycleEntry(&entry);
    } else {
      delete entry;
    }
  }
  return entries;
}

int64_t TimeSeries(CStr& report, const char* title, CDirectoryScan& scan, int32_t walks,
                   bool recycle) {
  auto start = std::chrono::steady_clock::now();
  int64_t entries = 0;
  for (int32_t i = 0; i < walks; ++i) entries += Walk(scan, recycle);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  char line[160];
  std::snprintf(line, sizeof line, "%s: %ld walks, %lld entries, %lld ms\n", title,
                static_cast<long>(walks), static_cast<long long>(entries),
                static_cast<long long>(elapsed.count()));
  report.Append(line);
  return entries;
}

}  // namespace

int32_t TestDirectoryScan(CStr& report, const char* folder, int32_t walks) {
  CDirectoryScan single(folder);
  int64_t entries = TimeSeries(report, "single walk, entries deleted", single, 1, false);
  CDirectoryScan deleting(folder);
  TimeSeries(report, "entries deleted", deleting, walks, false);
  CDirectoryScan recycling(folder);
  TimeSeries(report, "entries given back", recycling, walks, true);
  return static_cast<int32_t>(entries);
}
