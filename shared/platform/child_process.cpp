// Child processes over posix_spawn, poll and waitpid.
//
// posix_spawn (glibc's clone-with-vfork form) reports a failed exec as its own result, so
// "could not be started" never turns into a child that exits with 127. Waits with a
// time-out watch a pidfd where the kernel offers one and otherwise look again every few
// milliseconds.
#include "shared/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/platform/monotonic_clock.h"

extern char** environ;

namespace {

constexpr int64_t kNanosecondsPerMs = 1000000;
// How often a capture loop looks whether the child has gone while its pipes stay open
// (a grandchild may hold them), and how often a wait without pidfd looks again.
constexpr int32_t kExitCheckMs = 50;
constexpr int32_t kPollSliceMs = 10;
constexpr size_t kReadBlock = 64 * 1024;

int64_t NowMs() { return ReadMonotonicCounter() / kNanosecondsPerMs; }

// Milliseconds left until deadline (-1: no deadline), never below 0.
int32_t RemainingMs(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - NowMs();
  return left > 0 ? static_cast<int32_t>(left) : 0;
}

void FillExit(int status, ChildExit* exit) {
  exit->exited = WIFEXITED(status);
  exit->code = exit->exited ? WEXITSTATUS(status) : -1;
  exit->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// waitpid without WNOHANG, retried on interruption; false when the child is not ours.
bool ReapBlocking(int pid, int* status) {
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// 1 reaped, 0 still running, -1 not ours.
int ReapIfEnded(int pid, int* status) {
  for (;;) {
    pid_t result = waitpid(pid, status, WNOHANG);
    if (result == pid) return 1;
    if (result == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Waits until the child ends or the deadline passes: 1 reaped, 0 deadline, -1 not ours.
int ReapUntil(int pid, int64_t deadline, int* status) {
  // Through syscall: glibc 2.36's <sys/pidfd.h> lacks the C linkage that C++ needs.
  int pidDescriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int result;
  while ((result = ReapIfEnded(pid, status)) == 0) {
    int32_t left = RemainingMs(deadline);
    if (left == 0) break;
    if (pidDescriptor >= 0) {
      struct pollfd watch = {pidDescriptor, POLLIN, 0};
      poll(&watch, 1, left);
    } else {
      poll(nullptr, 0, left < kPollSliceMs ? left : kPollSliceMs);
    }
  }
  if (pidDescriptor >= 0) close(pidDescriptor);
  return result;
}

// Signals the child's process group, and the child itself should it have left the group.
void SignalChild(int pid, int signalNumber) {
  kill(-pid, signalNumber);
  kill(pid, signalNumber);
}

// Ends a child that outlived its time-out and reaps it.
bool EndAndReap(int pid, int* status) {
  SignalChild(pid, SIGTERM);
  int result = ReapUntil(pid, NowMs() + kChildKillGraceMs, status);
  if (result != 0) return result > 0;
  SignalChild(pid, SIGKILL);
  return ReapBlocking(pid, status);
}

bool WaitWithDeadline(int pid, int64_t deadline, ChildExit* exit) {
  int status = 0;
  if (deadline < 0) {
    if (!ReapBlocking(pid, &status)) return false;
    FillExit(status, exit);
    exit->timedOut = false;
    return true;
  }
  int result = ReapUntil(pid, deadline, &status);
  if (result < 0) return false;
  bool timedOut = result == 0;
  if (timedOut && !EndAndReap(pid, &status)) return false;
  FillExit(status, exit);
  exit->timedOut = timedOut;
  return true;
}

int ErrorOf(FsError error) { return error == FsError::kNameTooLong ? ENAMETOOLONG : EINVAL; }

// The program path as the kernel should see it: through the funnel, and made absolute
// when the child changes folder, because the caller named it relative to its own.
bool ProgramPath(const char* program, bool changesFolder, std::string* path, int* error) {
  char native[kFsPathMax];
  FsError pathError = FsNativePath(program, native);
  if (pathError != FsError::kNone) {
    *error = ErrorOf(pathError);
    return false;
  }
  path->assign(native);
  if (changesFolder && native[0] != '/' && std::strchr(native, '/') != nullptr) {
    char current[kFsPathMax];
    if (!FsGetCurrentDirectory(current, sizeof current)) {
      *error = ENAMETOOLONG;
      return false;
    }
    path->insert(0, std::string(current) + "/");
  }
  return true;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    actionsReady = posix_spawn_file_actions_init(&actions) == 0;
    attributesReady = posix_spawnattr_init(&attributes) == 0;
  }
  ~SpawnSettings() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attributesReady) posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Standard input from /dev/null (or the given descriptor), the given output descriptors
  // (-1: ours), nothing else of ours, the folder, a process group (or a session) of its
  // own, default signal handling and mask.
  int Prepare(int inputDescriptor, int outputDescriptor, int errorDescriptor, const char* folder,
              bool newSession) {
    if (!actionsReady || !attributesReady) return ENOMEM;
    int result = inputDescriptor >= 0
                     ? posix_spawn_file_actions_adddup2(&actions, inputDescriptor, 0)
                     : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (result == 0 && outputDescriptor >= 0) {
      result = posix_spawn_file_actions_adddup2(&actions, outputDescriptor, 1);
    }
    if (result == 0 && errorDescriptor >= 0) {
      result = posix_spawn_file_actions_adddup2(&actions, errorDescriptor, 2);
    }
    if (result == 0) result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (result == 0 && folder != nullptr) {
      result = posix_spawn_file_actions_addchdir_np(&actions, folder);
    }
    sigset_t defaults;
    sigset_t emptyMask;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&emptyMask);
    if (result == 0) result = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (result == 0) result = posix_spawnattr_setsigmask(&attributes, &emptyMask);
    if (result == 0) result = posix_spawnattr_setpgroup(&attributes, 0);
    // A session leader leads its own process group already (setpgid would fail there).
    short groupFlag = newSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    if (result == 0) {
      result = posix_spawnattr_setflags(&attributes,
                                        groupFlag | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

 private:
  bool actionsReady = false;
  bool attributesReady = false;
};

int SpawnWithStreams(const char* const* argv, const ChildSpawnOptions& options,
                     int outputDescriptor, int errorDescriptor, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] == 0) {
    *error = EINVAL;
    return -1;
  }
  char folder[kFsPathMax];
  bool changesFolder = options.workingFolder != nullptr && options.workingFolder[0] != 0;
  if (changesFolder) {
    FsError folderError = FsNativePath(options.workingFolder, folder);
    if (folderError != FsError::kNone) {
      *error = ErrorOf(folderError);
      return -1;
    }
  }
  std::string program;
  if (!ProgramPath(argv[0], changesFolder, &program, error)) return -1;

  std::vector<char*> arguments;
  arguments.push_back(program.data());
  for (const char* const* argument = argv + 1; *argument != nullptr; ++argument) {
    arguments.push_back(const_cast<char*>(*argument));
  }
  arguments.push_back(nullptr);
  char* const* environment =
      options.environment != nullptr ? const_cast<char* const*>(options.environment) : environ;

  SpawnSettings settings;
  int result = settings.Prepare(options.inputDescriptor, outputDescriptor, errorDescriptor,
                                changesFolder ? folder : nullptr, options.newSession);
  pid_t pid = -1;
  if (result == 0) {
    bool searchPath = program.find('/') == std::string::npos;
    result = searchPath ? posix_spawnp(&pid, program.c_str(), &settings.actions,
                                       &settings.attributes, arguments.data(), environment)
                        : posix_spawn(&pid, program.c_str(), &settings.actions,
                                      &settings.attributes, arguments.data(), environment);
  }
  if (result != 0) {
    *error = result;
    return -1;
  }
  *error = 0;
  return pid;
}

class CapturePipe {
 public:
  ~CapturePipe() {
    CloseReadEnd();
    CloseWriteEnd();
  }
  // The read end is ours (non-blocking), the write end goes to the child.
  bool Open() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    return fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK) == 0;
  }
  void CloseReadEnd() {
    if (readEnd >= 0) close(readEnd);
    readEnd = -1;
  }
  void CloseWriteEnd() {
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
  }
  // Reads what the pipe holds now; closes the read end at end of file or on an error.
  void Drain(ChildStream stream, const ChildOutputSink& sink, char* block) {
    while (readEnd >= 0) {
      ssize_t got = read(readEnd, block, kReadBlock);
      if (got > 0) {
        if (sink) sink(stream, block, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      CloseReadEnd();
    }
  }

  int readEnd = -1;
  int writeEnd = -1;
};

}  // namespace

int SpawnChild(const char* const* argv, const ChildSpawnOptions& options, int* error) {
  return SpawnWithStreams(argv, options, options.outputDescriptor, options.outputDescriptor, error);
}

bool WaitChild(int pid, int32_t timeoutMs, ChildExit* exit) {
  if (pid <= 0 || exit == nullptr) return false;
  return WaitWithDeadline(pid, timeoutMs > 0 ? NowMs() + timeoutMs : -1, exit);
}

int RunChildCapturing(const char* const* argv, const ChildSpawnOptions& options, int32_t timeoutMs,
                      const ChildOutputSink& sink, ChildExit* exit, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  CapturePipe pipes[2];
  if (!pipes[0].Open() || !pipes[1].Open()) {
    *error = errno != 0 ? errno : EMFILE;
    return -1;
  }
  int pid = SpawnWithStreams(argv, options, pipes[0].writeEnd, pipes[1].writeEnd, error);
  pipes[0].CloseWriteEnd();
  pipes[1].CloseWriteEnd();
  if (pid < 0) return -1;

  int64_t deadline = timeoutMs > 0 ? NowMs() + timeoutMs : -1;
  const ChildStream streams[2] = {ChildStream::kOutput, ChildStream::kError};
  std::vector<char> block(kReadBlock);
  int64_t lastExitCheck = NowMs();
  int status = 0;
  bool reaped = false;
  bool timedOut = false;
  while (pipes[0].readEnd >= 0 || pipes[1].readEnd >= 0) {
    struct pollfd watches[2];
    for (int i = 0; i < 2; ++i) watches[i] = {pipes[i].readEnd, POLLIN, 0};
    int32_t wait = RemainingMs(deadline);
    if (wait < 0 || wait > kExitCheckMs) wait = kExitCheckMs;
    int ready = poll(watches, 2, wait);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (ready > 0 && watches[i].revents != 0) pipes[i].Drain(streams[i], sink, block.data());
    }
    if (RemainingMs(deadline) == 0) {
      timedOut = true;
      break;
    }
    // The child's own bytes are all in the pipes once it has ended: take them and stop,
    // even when a process it left behind keeps the pipes open.
    if (NowMs() - lastExitCheck >= kExitCheckMs) {
      lastExitCheck = NowMs();
      if (ReapIfEnded(pid, &status) != 0) {
        reaped = true;
        for (int i = 0; i < 2; ++i) pipes[i].Drain(streams[i], sink, block.data());
        break;
      }
    }
  }
  pipes[0].CloseReadEnd();
  pipes[1].CloseReadEnd();

  ChildExit result;
  if (reaped) {
    FillExit(status, &result);
  } else if (timedOut) {
    if (EndAndReap(pid, &status)) FillExit(status, &result);
    result.timedOut = true;
  } else if (!WaitWithDeadline(pid, deadline, &result)) {
    result = ChildExit();
  }
  if (exit != nullptr) *exit = result;
  *error = 0;
  return pid;
}

void ReapChildInBackground(int pid) {
  if (pid <= 0) return;
  try {
    std::thread([pid] {
      int status = 0;
      ReapBlocking(pid, &status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

bool IsExecutableFile(const char* path) {
  char native[kFsPathMax];
  FileStatus status;
  return FsNativePath(path, native) == FsError::kNone &&
         FsStat(native, &status) == FsError::kNone && IsRegularMode(status.mode) &&
         access(native, X_OK) == 0;
}
