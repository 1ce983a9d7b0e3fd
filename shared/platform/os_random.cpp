// FillRandomBytes over getrandom, retried on interruption and short reads.
#include "shared/platform/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

// Fills a buffer from the kernel's random source, asking again for the part still missing until
// count bytes are in; an interrupted call adds nothing to filled. NonSecretRandom draws its number
// through the same loop.
bool FillRandomBytes(void* buffer, size_t count) {
  if (buffer == nullptr) return count == 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

uint32_t NonSecretRandom() {
  uint32_t value = 0;
  if (!FillRandomBytes(&value, sizeof value)) value = static_cast<uint32_t>(std::rand());
  return value;
}
