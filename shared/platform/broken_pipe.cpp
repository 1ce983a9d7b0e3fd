// SIGPIPE ignored process-wide, so writes to a reset connection fail with EPIPE instead.
#include "shared/platform/broken_pipe.h"

#include <signal.h>

bool IgnoreBrokenPipe() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}
