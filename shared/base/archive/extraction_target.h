// Where an archive entry may be written when it is extracted: the entry's name checked,
// joined to the target folder, its folders created, and the file opened only when it
// stays below that folder. Shared by the ZIP and RAR wrappers.
//
// Interface:
//   IsSafeEntryName(name)         false for a name that could leave the folder;
//   OpenExtractionTarget(folder, name, overwrite, &target) -> kArchiveOk or a code:
//       builds the path, creates the target folder and the entry's missing folders,
//       checks the confinement and opens the file for writing; a folder entry (a name
//       that ends with a separator) answers kArchiveOk with no file opened
//       (target.descriptor < 0).
//
// Security: entry names come from archives that arrive by mail. A name is refused when it
// is empty, absolute ('/' or '\\' first), carries a drive prefix ("C:") or holds a "." or
// ".." part; '/' and '\\' both separate parts. After the folders are created, the
// canonical form of the file's folder (symbolic links resolved) must lie at or below the
// canonical target folder, and the file itself is opened without following a symbolic
// link, so neither a crafted name nor a link planted in the folder can redirect a write.
#ifndef SHARED_BASE_ARCHIVE_EXTRACTION_TARGET_H
#define SHARED_BASE_ARCHIVE_EXTRACTION_TARGET_H

#include <cstdint>

#include "shared/base/strings/xstr.h"

// The result codes the archive wrappers share.
inline constexpr int32_t kArchiveOk = 0;
inline constexpr int32_t kArchiveNotOpen = -1;
inline constexpr int32_t kArchiveNoEntry = -2;
inline constexpr int32_t kArchiveNotSupported = -3;
inline constexpr int32_t kArchiveCannotCreateOutput = -4;
inline constexpr int32_t kArchiveEntryFailed = -5;
inline constexpr int32_t kArchiveUnreadable = -6;
inline constexpr int32_t kArchiveExtractorUnreadable = -7;
inline constexpr int32_t kArchiveShortWrite = -8;
inline constexpr int32_t kArchiveCannotOpenForReading = -9;
inline constexpr int32_t kArchiveTargetExists = -10;

bool IsSafeEntryName(const char* name);

struct ExtractionTarget {
  CXStr path;           // the file's path ('/' separators)
  int descriptor = -1;  // open for writing; -1 for a folder entry
};

// folder may be null or empty ("./"). Codes: kArchiveCannotCreateOutput for an unsafe
// name, a path that leaves the folder or a file that cannot be created;
// kArchiveTargetExists when the file exists and overwrite is off.
int32_t OpenExtractionTarget(const char* folder, const char* name, bool overwrite,
                             ExtractionTarget* target);

#endif  // SHARED_BASE_ARCHIVE_EXTRACTION_TARGET_H
