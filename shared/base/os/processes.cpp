// RunProcess, RunProcessCaptureOutput and RunProgramQuoted over the platform's child
// processes.
#include "shared/base/os/processes.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/child_process.h"
#include "shared/platform/system_info.h"

namespace {

// Starts child programs from a program name and a list of arguments, either waiting for the end,
// collecting the output, or leaving the child to run. Each entry point rejects a null or empty
// program, builds the argument array with ArgumentVector and hands it to the platform layer. The
// waiting calls translate the child's end through ExitCodeOf, while RunProgramQuoted returns at
// once. The array only borrows its texts, so the caller's list must stay unchanged until the child
// has started.
constexpr int32_t kSignalExitBase = 128;

// program, then every non-empty slot of arguments, then the terminating null. The texts
// stay owned by the caller's list.
std::vector<const char*> ArgumentVector(const char* program, const CSZList* arguments) {
  std::vector<const char*> vector;
  vector.push_back(program);
  if (arguments != nullptr) {
    for (int32_t i = 0; i < arguments->GetCount(); ++i) {
      if (const char* argument = arguments->GetAt(i)) vector.push_back(argument);
    }
  }
  vector.push_back(nullptr);
  return vector;
}

int32_t ExitCodeOf(const ChildExit& exit) {
  if (exit.exited) return exit.code;
  // A child ended by signal 9 gives 128 + 9 = 137, as shells report it; a child that really exits
  // with 137 looks the same.
  if (exit.signal != 0) return kSignalExitBase + exit.signal;
  return -1;
}

// Without a console to show it in, a failure to start is written where the message box
// of a program without a desktop goes: standard error.
void ReportStartFailure(const char* program, int error) {
  std::string message;
  SystemErrorMessage(error, &message);
  fprintf(stderr, "Error: %s: %s\n", program, message.c_str());
}

}  // namespace

int32_t RunProcess(const char* command, const CSZList* arguments, int32_t* exitCode,
                   bool /*newConsole*/) {
  if (command == nullptr || *command == 0) return 0;
  std::vector<const char*> argv = ArgumentVector(command, arguments);
  int error = 0;
  int pid = SpawnChild(argv.data(), ChildSpawnOptions(), &error);
  if (pid < 0) return 0;
  if (exitCode != nullptr) *exitCode = 0;
  ChildExit exit;
  bool waited = WaitChild(pid, 0, &exit);
  // The return value says only that the child started; a failed wait shows up as -1 in exitCode.
  if (exitCode != nullptr) *exitCode = waited ? ExitCodeOf(exit) : -1;
  return pid;
}

int32_t RunCommandAndWait(const char* command, const CSZList* arguments, int32_t* exitCode) {
  return RunProcess(command, arguments, exitCode, false);
}

int32_t RunProcessCaptureOutput(const char* program, const CSZList* arguments, int32_t* exitCode,
                                bool newConsole, CStr* output, int32_t timeoutMs,
                                CStr* errorOutput) {
  if (program == nullptr || *program == 0) return kProcessNoProgram;
  std::vector<const char*> argv = ArgumentVector(program, arguments);
  int error = 0;
  ChildExit exit;
  bool waited = false;
  // Without output nothing is captured: errorOutput is ignored too, and every failure to start
  // gives kProcessNotStarted, whatever the error was.
  if (output == nullptr) {
    int pid = SpawnChild(argv.data(), ChildSpawnOptions(), &error);
    if (pid < 0) return kProcessNotStarted;
    waited = WaitChild(pid, timeoutMs, &exit);
  } else {
    auto sink = [output, errorOutput](ChildStream stream, const char* bytes, size_t count) {
      // Error bytes are dropped when errorOutput is null. The sink appends, so text already in the
      // caller's strings stays in front.
      CStr* target = stream == ChildStream::kOutput ? output : errorOutput;
      if (target != nullptr) target->AppendBytes(static_cast<int32_t>(count), bytes);
    };
    int pid = RunChildCapturing(argv.data(), ChildSpawnOptions(), timeoutMs, sink, &exit, &error);
    if (pid < 0) {
      // newConsole has no other effect than this message.
      if (newConsole) ReportStartFailure(program, error);
      return error == ENOENT ? kProcessFileNotFound : kProcessStartFailed;
    }
    // The capturing call runs the child and fills exit itself, so there is no separate wait.
    waited = true;
  }
  if (exitCode != nullptr) *exitCode = waited ? ExitCodeOf(exit) : -1;
  // exitCode is written on a timeout as well, so callers should look at this result first.
  return exit.timedOut ? kProcessTimedOut : 0;
}

int32_t RunProgramQuoted(const char* program, const CSZList* arguments, int32_t* reserved,
                         const char* const* environment) {
  // Cleared before the checks, so it is 0 after a failure too.
  if (reserved != nullptr) *reserved = 0;
  if (program == nullptr || *program == 0) return -1;
  std::vector<const char*> argv = ArgumentVector(program, arguments);
  ChildSpawnOptions options;
  options.environment = environment;
  int error = 0;
  int pid = SpawnChild(argv.data(), options, &error);
  if (pid < 0) return -1;
  // Nobody here waits for the child, and without this it would remain a zombie after its end. The
  // child may already be gone when the caller uses the pid.
  ReapChildInBackground(pid);
  return pid;
}
