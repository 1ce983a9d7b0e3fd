// PollHandles: poll() over the network layer's handle lists.
#include "shared/platform/socket_poll.h"

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "shared/platform/monotonic_clock.h"
#include "shared/platform/net_socket.h"

namespace {

// Translates a list of portable handle entries into poll() entries, waits, and writes the results
// back into the same list. Interrupted waits resume against a deadline on the monotonic clock, and
// failures come back as -1 with a Winsock-style last error.
short NativeEvents(uint16_t wanted) {
  short events = 0;
  if ((wanted & kPollReadable) != 0) events |= POLLIN;
  if ((wanted & kPollWritable) != 0) events |= POLLOUT;
  return events;
}

uint16_t PortableEvents(short revents) {
  uint16_t happened = 0;
  if ((revents & POLLIN) != 0) happened |= kPollReadable;
  if ((revents & POLLOUT) != 0) happened |= kPollWritable;
  // poll reports errors, hang-ups and invalid descriptors even when they were not asked for, so
  // they can appear beside an empty wanted set.
  if ((revents & POLLERR) != 0) happened |= kPollError;
  if ((revents & POLLHUP) != 0) happened |= kPollHangUp;
  if ((revents & POLLNVAL) != 0) happened |= kPollInvalid;
  return happened;
}

int64_t MillisecondsNow() {
  // Dividing the frequency first avoids multiplying the large counter by 1000.
  return ReadMonotonicCounter() / (MonotonicCounterFrequency() / 1000);
}

}  // namespace

int32_t PollHandles(PollHandle* entries, int32_t count, int32_t milliseconds) {
  if (count < 0 || (count > 0 && entries == nullptr)) {
    SetSocketLastError(WSAEINVAL);
    return -1;
  }
  // One native list per thread, reused, so a cycle over thousands of handles does not
  // allocate.
  thread_local std::vector<pollfd> native;
  native.resize(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    native[i].fd = entries[i].handle;
    native[i].events = NativeEvents(entries[i].wanted);
    native[i].revents = 0;
    entries[i].happened = 0;
  }
  const int64_t deadline = milliseconds >= 0 ? MillisecondsNow() + milliseconds : 0;
  int ready;
  for (;;) {
    int wait = milliseconds;
    if (milliseconds >= 0) {
      const int64_t left = deadline - MillisecondsNow();
      // After an interruption 200 ms into a 500 ms wait, 300 remain. A passed deadline gives 0,
      // since a negative value would wait forever.
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    ready = poll(native.data(), static_cast<nfds_t>(count), wait);
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready < 0) {
    SetSocketLastError(WinsockCodeFromErrno(errno));
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) entries[i].happened = PortableEvents(native[i].revents);
  return ready;
}
