// TestDirectoryScan: the directory-scan timing self-test of the command line's "-testdir"
// option.
//
// Interface: TestDirectoryScan(report, folder, walks) walks the folder once deleting every
// entry object it receives, then `walks` such walks, then `walks` walks that give every
// entry back for reuse, and appends one line per series to report ("<series>: <walks>
// walks, <entries> entries, <ms> ms"). Answers the entries of the single walk (0 for a
// folder that cannot be read). The times are for a person to read; nothing is checked.
#ifndef SHARED_BASE_FILES_DIRECTORY_SCAN_SELF_TEST_H
#define SHARED_BASE_FILES_DIRECTORY_SCAN_SELF_TEST_H

#include <cstdint>

class CStr;

inline constexpr const char* kDirectoryScanTestFolder =
    "../brindlowguard/patternmatch/training/nonspam/";
inline constexpr int32_t kDirectoryScanTestWalks = 3000;

int32_t TestDirectoryScan(CStr& report, const char* folder = kDirectoryScanTestFolder,
                          int32_t walks = kDirectoryScanTestWalks);

#endif  // SHARED_BASE_FILES_DIRECTORY_SCAN_SELF_TEST_H
