// Telling whether a process id still names the process we think it does, before a signal
// is sent to it: the stand-in for holding a Windows process or service handle, which
// never comes to name another process.
//
// Interface:
//   ReadProcessStartTime(pid, &startTime)  the process's start time (clock ticks after
//       boot, /proc/<pid>/stat); false when there is no such process or it has ended and
//       only waits to be reaped (a zombie);
//   ProcessRunsProgram(pid, programPath)   true when the process executes that program
//       file: the same file (device and inode) or, once the file was replaced by an
//       upgrade, the same path marked " (deleted)";
//   IsSameLiveProcess(pid, startTime, programPath)  a live process with that start time
//       (0: not checked) that runs the program.
//
// Security: a pid file can outlive its process, and the kernel hands the pid to the next
// process that comes. Both checks must pass before the process is taken for ours: the
// start time tells a reused pid even when the same program runs again, the program file
// tells a process of another program. A process we may not inspect (another user's,
// without privilege) is never taken for ours.
#ifndef SHARED_PLATFORM_PROCESS_IDENTITY_H
#define SHARED_PLATFORM_PROCESS_IDENTITY_H

#include <cstdint>

bool ReadProcessStartTime(int pid, uint64_t* startTime);

bool ProcessRunsProgram(int pid, const char* programPath);

bool IsSameLiveProcess(int pid, uint64_t startTime, const char* programPath);

#endif  // SHARED_PLATFORM_PROCESS_IDENTITY_H
