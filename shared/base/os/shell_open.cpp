// The shell's "open" as running a program or handing a document to xdg-open.
#include "shared/base/os/shell_open.h"

#include <cstdlib>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/os/diagnostic_log.h"
#include "shared/base/os/processes.h"
#include "shared/platform/child_process.h"

namespace {

// ShellOpen, ShellOpenWithArgs and ShellOpenWithArgList all build an argument vector and meet in
// Open, which picks between running the file and handing it to the desktop's opener, then starts
// the child without waiting. OpenWithAssociatedProgram goes its own way: it uses the opener even
// for an executable file, waits for it and judges its exit code. Both routes ask CanOpenDocument
// before using the opener, and the environment is read afresh on each call.
bool HasDesktopSession() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as no session.
    if (value != nullptr && *value != 0) return true;
  }
  return false;
}

// A document can be opened only where a desktop session is; without one, say so.
bool CanOpenDocument(const char* file) {
  if (HasDesktopSession()) return true;
  WriteDiagnosticLine("Opening %s is not available on this platform without a desktop session",
                      file);
  return false;
}

// Starts argv in folder without waiting; the child is reaped when it ends.
bool StartDetached(const std::vector<const char*>& argv, const char* folder) {
  ChildSpawnOptions options;
  options.workingFolder = folder;
  int error = 0;
  int pid = SpawnChild(argv.data(), options, &error);
  if (pid < 0) return false;
  // No caller waits for this child, so without this it would stay a zombie after it ends.
  ReapChildInBackground(pid);
  return true;
}

int32_t Open(const char* file, const std::vector<const char*>& arguments, const char* folder) {
  if (file == nullptr || *file == 0) return 0;
  std::vector<const char*> argv;
  if (IsExecutableFile(file)) {
    argv.push_back(file);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
  } else {
    // Asked only on this branch, so a program still starts where there is no desktop.
    if (!CanOpenDocument(file)) return 0;
    argv = {kDesktopOpener, file};
  }
  // SpawnChild gets no count, so the null marks the end of the list.
  argv.push_back(nullptr);
  return StartDetached(argv, folder) ? 1 : 0;
}

}  // namespace

int32_t ShellOpen(const char* file) { return Open(file, {}, nullptr); }

int32_t ShellOpenWithArgs(const char* file, const char* argument, const char* folder,
                          bool /*show*/) {
  std::vector<const char*> arguments;
  if (argument != nullptr) arguments.push_back(argument);
  return Open(file, arguments, folder);
}

int32_t ShellOpenWithArgList(const char* file, const CSZList* arguments, const char* folder,
                             bool /*show*/) {
  std::vector<const char*> list;
  if (arguments != nullptr) {
    for (int32_t i = 0; i < arguments->GetCount(); ++i) {
      // A null entry is skipped because it would end argv early and hide the arguments behind it.
      if (const char* argument = arguments->GetAt(i)) list.push_back(argument);
    }
  }
  return Open(file, list, folder);
}

int32_t OpenWithAssociatedProgram(const char* file, const char* /*caption*/,
                                  const char* /*message*/) {
  if (file == nullptr || *file == 0 || !CanOpenDocument(file)) return 0;
  CSZList arguments;
  if (arguments.Add(file) < 0) return 0;
  // Starting at -1 keeps an exit code that was never filled in from passing as success.
  int32_t exitCode = -1;
  int32_t result = RunProcessCaptureOutput(kDesktopOpener, &arguments, &exitCode, true, nullptr);
  if (result == 0 && exitCode == 0) return 1;
  WriteDiagnosticLine(
      "The desktop could not open %s, and choosing a program for it is not available on this "
      "platform",
      file);
  return 0;
}
