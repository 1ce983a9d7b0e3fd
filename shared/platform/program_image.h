// The running program's file, in place of GetModuleFileName: where the executable lies,
// so that the program can find its folder (the program folder) whatever the current
// folder was when it was started.
//
// Interface:
//   GetRunningProgramPath(&path) -> true with the absolute path of the running
//     executable (symbolic links resolved); false when the system cannot tell.
#ifndef SHARED_PLATFORM_PROGRAM_IMAGE_H
#define SHARED_PLATFORM_PROGRAM_IMAGE_H

#include <string>

bool GetRunningProgramPath(std::string* path);

#endif  // SHARED_PLATFORM_PROGRAM_IMAGE_H
