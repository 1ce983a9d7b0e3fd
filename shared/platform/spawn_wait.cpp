// RunProgramAndWait over fork, execv and waitpid. A close-on-exec pipe tells the parent
// whether execv worked: it is closed unread by a successful exec and carries one byte
// when the exec failed.
#include "shared/platform/spawn_wait.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "shared/platform/file_system.h"

int RunProgramAndWait(const char* path) {
  char native[kFsPathMax];
  if (FsNativePath(path, native) != FsError::kNone) return -1;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    close(report[0]);
    char* const arguments[] = {native, nullptr};
    execv(native, arguments);
    const char failed = 1;
    ssize_t ignored = write(report[1], &failed, 1);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  char failed = 0;
  ssize_t got;
  do {
    got = read(report[0], &failed, 1);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (got == 1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
