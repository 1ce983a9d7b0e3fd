// Test helper: ends a TCP connection abortively (the peer sees a reset, not an orderly
// end), the way a crashed or impatient peer leaves.
//
// Interface: ResetSocketHandle(handle) closes the handle with a zero linger time.
#ifndef SHARED_PLATFORM_TESTING_SOCKET_RESET_H
#define SHARED_PLATFORM_TESTING_SOCKET_RESET_H

#include <sys/socket.h>
#include <unistd.h>

inline bool ResetSocketHandle(int handle) {
  linger option = {1, 0};
  const bool set = setsockopt(handle, SOL_SOCKET, SO_LINGER, &option, sizeof option) == 0;
  return close(handle) == 0 && set;
}

#endif  // SHARED_PLATFORM_TESTING_SOCKET_RESET_H
