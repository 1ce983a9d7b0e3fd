// The running program's file through /proc (see program_image.h).
#include "shared/platform/program_image.h"

#include <unistd.h>

#include <climits>

bool GetRunningProgramPath(std::string* path) {
  if (path == nullptr) return false;
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return false;
  path->assign(buffer, static_cast<size_t>(length));
  return true;
}
