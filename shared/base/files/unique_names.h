// Free numbered names beside an existing file: "report.txt" becomes "report(0).txt" or
// "report_0.txt" when the name is taken.
//
// Interface:
//   MakeUniqueFileName(path, underscore)     nothing changes when the path does not
//       exist. Otherwise the extension (behind the last '.' of the file name) is set
//       aside, trailing counter characters "()0123456789" are removed from the name (so
//       report(3) and report_12 count from report and report_), and the first free name
//       of stem + "(n)" (or "_n" with underscore) + "." + extension, n = 0, 1, 2 ...,
//       becomes the path. A name without extension gets no '.'.
//   MakeUniqueFileNameBuf(path, underscore)  the same without extension handling (the
//       counter goes at the very end) and with readability as the test of existence.
//   CreateUniqueFile(folder, name, &path, mode) -> a descriptor open for writing:
//       folder + '/' + name made unique as MakeUniqueFileName does, then created
//       exclusively with mode (never through a link, never over a file); -1 when it
//       could not be created. path receives the name used.
//
// The removal never reaches into the folder part and never takes a whole name away: a
// name made only of counter characters ("2024.txt") keeps them as its stem.
//
// A name found free here is not reserved: create it with exclusive creation where two
// writers could race for it.
#ifndef SHARED_BASE_FILES_UNIQUE_NAMES_H
#define SHARED_BASE_FILES_UNIQUE_NAMES_H

#include <cstdint>

class CXStr;

void MakeUniqueFileName(CXStr& path, bool underscore);
void MakeUniqueFileNameBuf(CXStr& path, bool underscore);
int CreateUniqueFile(const char* folder, const char* name, CXStr& path, uint32_t mode);

#endif  // SHARED_BASE_FILES_UNIQUE_NAMES_H
