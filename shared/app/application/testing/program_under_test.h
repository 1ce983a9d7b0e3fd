// Test helper: one of the built programs run as a child process from a temporary program
// folder (a copy of the executable and its schema), with waits on its log and files.
//
// Interface:
//   ProgramUnderTest(executablePath, logName)  copies the program into a new folder;
//   Start() -> pid (started from "/" so that the program must find its folder itself);
//   StartAndWait(&exit, timeoutMs) for a run that is expected to end;
//   WaitForLog(text, timeoutMs) / LogText() / CountInLog(text); Signal(signal);
//   WaitForExit(&exit, timeoutMs); Path(name), Exists(name); Output() (stdout+stderr of
//   the runs, written to "console.txt").
#ifndef SHARED_APP_APPLICATION_TESTING_PROGRAM_UNDER_TEST_H
#define SHARED_APP_APPLICATION_TESTING_PROGRAM_UNDER_TEST_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

class ProgramUnderTest {
 public:
  ProgramUnderTest(const std::string& executable, const std::string& logName)
      : logName(logName) {
    const std::filesystem::path source(executable);
    name = source.filename().string();
    std::error_code error;
    copied = folder.IsValid() &&
             std::filesystem::copy_file(source, folder.Join(name), error) &&
             std::filesystem::copy_file(source.parent_path() / (name + ".cfgml"),
                                        folder.Join(name + ".cfgml"), error);
  }
  ~ProgramUnderTest() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      ChildExit ignored;
      WaitChild(pid, 10000, &ignored);
    }
  }

  bool IsReady() const { return copied; }
  const std::string& Name() const { return name; }
  std::string Path(const std::string& relative) const { return folder.Join(relative); }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(folder.Join(relative));
  }

  int Start() {
    pid = Spawn();
    return pid;
  }
  // A second run beside the first; its exit.
  ChildExit RunToEnd(int32_t timeoutMs) {
    ChildExit exit;
    const int other = Spawn();
    if (other > 0) WaitChild(other, timeoutMs, &exit);
    return exit;
  }
  bool Signal(int number) { return pid > 0 && kill(pid, number) == 0; }
  bool WaitForExit(ChildExit* exit, int32_t timeoutMs) {
    const bool waited = WaitChild(pid, timeoutMs, exit);
    pid = -1;
    return waited;
  }

  std::string LogText() const { return ReadTestFile(folder.Join("logs/" + logName + ".log")); }
  std::string Output() const { return ReadTestFile(folder.Join("console.txt")); }
  size_t CountInLog(const std::string& text) const {
    const std::string log = LogText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
  }
  // Waits until the log holds text at least `times` times.
  bool WaitForLog(const std::string& text, int32_t timeoutMs, size_t times = 1) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (CountInLog(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  int Spawn() {
    const std::string program = folder.Join(name);
    const char* argv[] = {program.c_str(), nullptr};
    const int output = open(folder.Join("console.txt").c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ChildSpawnOptions options;
    options.workingFolder = "/";
    options.outputDescriptor = output;
    int error = 0;
    const int child = SpawnChild(argv, options, &error);
    if (output >= 0) close(output);
    return child;
  }

  ScopedTestFolder folder;
  std::string name;
  std::string logName;
  bool copied = false;
  int pid = -1;
};

#endif  // SHARED_APP_APPLICATION_TESTING_PROGRAM_UNDER_TEST_H
