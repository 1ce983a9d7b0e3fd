// Starting other programs: waiting for them, capturing their output, or leaving them to
// run on.
//
// Interface:
//   RunProcess(command, arguments, &exitCode, newConsole)  runs the program, waits for
//       it without a limit and sets exitCode; its process id, or 0 when it did not start
//       (no command, or the program cannot be run);
//   RunCommandAndWait(command, arguments, &exitCode)       RunProcess without a new
//       console;
//   RunProcessCaptureOutput(program, arguments, &exitCode, newConsole, output,
//       timeoutMs, errorOutput)  runs the program and waits for it; with output, its
//       standard output is appended there (and its standard error to errorOutput when
//       given) until both streams end. 0 when it ran (exitCode set), kProcessTimedOut
//       when it was ended at its time-out (timeoutMs > 0; exitCode set), kProcessNoProgram
//       without a program; when it did not start: kProcessNotStarted without output,
//       kProcessFileNotFound or kProcessStartFailed with output;
//   RunProgramQuoted(program, arguments, &reserved, environment)  starts the program
//       and leaves it running (it is reaped when it ends); its process id, or -1.
// arguments is a CSZList of single arguments (null: none; empty slots are skipped).
//
// The exit code is the program's exit status, or 128 + the signal number when a signal
// ended it (the shell's convention), or -1 when it could not be learnt. Children run
// with standard input on /dev/null and none of our other descriptors; there are no
// consoles, so newConsole only chooses whether a failure to start is reported on
// standard error (the message box of the service-less case). A program named without a
// '/' is looked up in PATH; ".bat" files are not special (a script runs through its own
// "#!" line).
//
// Security: the program and every argument go to the child as separate elements of its
// argument vector (posix_spawn); nothing is joined into one line, quoted, or given to a
// shell, so names of files under scan or conversion cannot inject commands. A command
// line kept as one text in the settings is split with SplitCommandLine
// (command_line.h), which expands nothing.
#ifndef SHARED_BASE_OS_PROCESSES_H
#define SHARED_BASE_OS_PROCESSES_H

#include <cstdint>

class CStr;
class CSZList;

inline constexpr int32_t kProcessStartFailed = -1;
inline constexpr int32_t kProcessFileNotFound = -2;
inline constexpr int32_t kProcessTimedOut = -3;
inline constexpr int32_t kProcessNoProgram = -4;
inline constexpr int32_t kProcessNotStarted = -17;

int32_t RunProcess(const char* command, const CSZList* arguments, int32_t* exitCode,
                   bool newConsole);

int32_t RunCommandAndWait(const char* command, const CSZList* arguments, int32_t* exitCode);

int32_t RunProcessCaptureOutput(const char* program, const CSZList* arguments, int32_t* exitCode,
                                bool newConsole, CStr* output, int32_t timeoutMs = 0,
                                CStr* errorOutput = nullptr);

int32_t RunProgramQuoted(const char* program, const CSZList* arguments, int32_t* reserved,
                         const char* const* environment);

#endif  // SHARED_BASE_OS_PROCESSES_H
