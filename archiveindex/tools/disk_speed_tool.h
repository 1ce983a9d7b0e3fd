// The "-measurespeeds" tool of the archive index service: how fast the disk holding the
// program writes and reads back blocks of growing size, for sizing an archive.
//
// Interface: MeasureDiskSpeeds(folder, seconds, log) -> the number of block sizes
// measured (0 when no scratch file could be made). Block sizes run 16 KB, 32 KB, ... up
// to 1 MB; each is written to and read back from a scratch file for `seconds` (10 on the
// command line) and "<block> block: <n> MBytes/sec" is logged. The scratch file gets a
// name of its own in folder (the program's "temp/") and is deleted at the end, so no
// file of the operator's is overwritten or left behind.
#ifndef ARCHIVEINDEX_TOOLS_DISK_SPEED_TOOL_H
#define ARCHIVEINDEX_TOOLS_DISK_SPEED_TOOL_H

#include <cstdint>

class CLogFile;

inline constexpr char kDiskSpeedLog[] = "measures";
inline constexpr int32_t kDiskSpeedSeconds = 10;

int32_t MeasureDiskSpeeds(const char* folder, double seconds, CLogFile* log);

#endif  // ARCHIVEINDEX_TOOLS_DISK_SPEED_TOOL_H
