// Running a program and waiting for it, in place of the C runtime's spawn with wait.
//
// Interface:
//   RunProgramAndWait(path)  starts the program at path with no arguments (fork and
//       execv of an argument vector, never a shell) and waits for it; its exit status,
//       or -1 when it could not be started or did not exit normally.
//
// Security: the path is executed as given, not looked up in PATH and not passed to a
// shell; callers decide what may be run.
#ifndef SHARED_PLATFORM_SPAWN_WAIT_H
#define SHARED_PLATFORM_SPAWN_WAIT_H

int RunProgramAndWait(const char* path);

#endif  // SHARED_PLATFORM_SPAWN_WAIT_H
