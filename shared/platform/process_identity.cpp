// Process identity through /proc (see process_identity.h).
#include "shared/platform/process_identity.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/platform/file_system.h"

namespace {

// The marker the kernel appends to /proc/<pid>/exe when the file was unlinked.
constexpr char kDeletedSuffix[] = " (deleted)";

// /proc/<pid>/stat is a line of a few hundred bytes.
constexpr size_t kMaxStatBytes = 4096;

}  // namespace

bool ReadProcessStartTime(int pid, uint64_t* startTime) {
  if (pid <= 0 || startTime == nullptr) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  std::string text;
  if (!FsReadSmallFile(path, kMaxStatBytes, &text) || text.empty()) return false;
  // "pid (comm) state ppid ...": the command name may hold blanks and parentheses, so the
  // fields are counted from the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char* at = text.c_str() + close + 2;
  if (*at == 'Z' || *at == 'X') return false;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (at == nullptr) return false;
    ++at;
  }
  char* end = nullptr;
  unsigned long long value = std::strtoull(at, &end, 10);
  if (end == at) return false;
  *startTime = value;
  return true;
}

bool ProcessRunsProgram(int pid, const char* programPath) {
  if (pid <= 0 || programPath == nullptr || programPath[0] == 0) return false;
  char exePath[64];
  std::snprintf(exePath, sizeof exePath, "/proc/%d/exe", pid);
  FileStatus running;
  FileStatus program;
  if (FsStat(exePath, &running) == FsError::kNone && FsStat(programPath, &program) == FsError::kNone &&
      running.device == program.device && running.inode == program.inode) {
    return true;
  }
  char target[kFsPathMax];
  ssize_t length = readlink(exePath, target, sizeof target - 1);
  if (length <= 0) return false;
  std::string link(target, static_cast<size_t>(length));
  size_t suffixLength = sizeof kDeletedSuffix - 1;
  if (link.size() <= suffixLength || link.compare(link.size() - suffixLength, suffixLength,
                                                  kDeletedSuffix) != 0) {
    return false;
  }
  link.resize(link.size() - suffixLength);
  char resolved[kFsPathMax];
  std::string expected = FsResolvePath(programPath, resolved) ? resolved : programPath;
  return link == expected;
}

bool IsSameLiveProcess(int pid, uint64_t startTime, const char* programPath) {
  uint64_t actual = 0;
  if (!ReadProcessStartTime(pid, &actual)) return false;
  if (startTime != 0 && actual != startTime) return false;
  return ProcessRunsProgram(pid, programPath);
}
