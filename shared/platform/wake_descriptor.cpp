// WakeDescriptor over eventfd (see wake_descriptor.h).
#include "shared/platform/wake_descriptor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WakeDescriptor::WakeDescriptor() : handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeDescriptor::~WakeDescriptor() {
  if (handle >= 0) close(handle);
}

void WakeDescriptor::Signal() {
  if (handle < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached in practice) is still readable: nothing is lost.
  ssize_t written = write(handle, &one, sizeof(one));
  (void)written;
}

bool WakeDescriptor::Drain() {
  if (handle < 0) return false;
  uint64_t count = 0;
  return read(handle, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count)) && count > 0;
}
