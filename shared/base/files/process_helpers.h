// Small services of the file layer that are about the process: pausing, running a
// helper program, and the base folder of the self-tests' data.
//
// Interface:
//   SleepMs(ms)          the one sleep through which every polling wait of the system
//                        goes;
//   SpawnProgram(path)   runs the program at path (no arguments, no shell) and waits for
//                        it; true when it could be started;
//   GetTestDataBase()    a new malloc'ed text: $BRINDLOW_BASE when set and not empty,
//                        else "./projects".
#ifndef SHARED_BASE_FILES_PROCESS_HELPERS_H
#define SHARED_BASE_FILES_PROCESS_HELPERS_H

#include <cstdint>

void SleepMs(int32_t milliseconds);

bool SpawnProgram(const char* path);

char* GetTestDataBase();

#endif  // SHARED_BASE_FILES_PROCESS_HELPERS_H
