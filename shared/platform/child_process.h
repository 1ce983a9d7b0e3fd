// Child processes started from an argument vector, in place of CreateProcess, the C
// runtime's spawn functions and cmd.exe: starting, waiting with an optional time-out,
// capturing both output streams, and reaping children that run on unwatched.
//
// Interface:
//   SpawnChild(argv, options, &error)   starts argv[0] with the vector argv; the child's
//       process id, or -1 with error set (an errno value: ENOENT when the program does
//       not exist);
//   WaitChild(pid, timeoutMs, &exit)     waits for the child and reaps it; with a time-out
//       (> 0) a child still running then is ended (SIGTERM to its process group, SIGKILL
//       after kChildKillGraceMs) and reaped;
//   RunChildCapturing(argv, options, timeoutMs, sink, &exit, &error)  starts the child
//       with its standard output and error on pipes, hands every byte read from either to
//       sink, reads both with poll until end of file, then waits (time-out as above);
//   ReapChildInBackground(pid)           a child that nobody waits for is reaped by a
//       detached thread when it ends, so it never lingers as a zombie;
//   IsExecutableFile(path)               a regular file this process may execute.
//
// The program is argv[0]: passed through the file funnel (so '\\' is '/'), looked up in
// PATH when it holds no '/' (as execvp does), executed directly otherwise. Every child
// runs in a process group of its own (so a time-out ends what it started too), with
// standard input on /dev/null (or the given descriptor) and with no descriptor of ours
// beyond 0, 1 and 2.
//
// Security: nothing here goes through a shell; every argument reaches the child as one
// element of its argv, byte for byte, whatever quotes, blanks, '$', ';' or line feeds it
// holds. Callers decide which programs may be run.
#ifndef SHARED_PLATFORM_CHILD_PROCESS_H
#define SHARED_PLATFORM_CHILD_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <functional>

// How long a child ended at its time-out may take to go after SIGTERM before SIGKILL.
inline constexpr int32_t kChildKillGraceMs = 1000;

struct ChildSpawnOptions {
  const char* workingFolder = nullptr;       // null: the caller's current folder
  const char* const* environment = nullptr;  // null-terminated; null: the caller's own
  // A session of its own (no controlling terminal, so that a detached child outlives
  // ours; it still leads a process group of its own).
  bool newSession = false;
  // SpawnChild only: when >= 0, the descriptor that becomes the child's standard output
  // and standard error.
  int outputDescriptor = -1;
  // When >= 0, the descriptor that becomes the child's standard input (else /dev/null).
  int inputDescriptor = -1;
};

struct ChildExit {
  bool exited = false;    // ended through exit(): code holds its status
  int32_t code = -1;      // 0..255 when exited
  int32_t signal = 0;     // the signal that ended it, else 0
  bool timedOut = false;  // ended by us at the time-out
};

// The stream a captured block came from.
enum class ChildStream { kOutput, kError };
using ChildOutputSink = std::function<void(ChildStream stream, const char* bytes, size_t count)>;

int SpawnChild(const char* const* argv, const ChildSpawnOptions& options, int* error);

// False only when the child could not be waited for (it was not ours, or was reaped
// elsewhere); exit then stays as it was.
bool WaitChild(int pid, int32_t timeoutMs, ChildExit* exit);

// The child's process id once it has been reaped, or -1 with error set when it could not
// be started (nothing was handed to the sink then).
int RunChildCapturing(const char* const* argv, const ChildSpawnOptions& options, int32_t timeoutMs,
                      const ChildOutputSink& sink, ChildExit* exit, int* error);

void ReapChildInBackground(int pid);

bool IsExecutableFile(const char* path);

#endif  // SHARED_PLATFORM_CHILD_PROCESS_H
