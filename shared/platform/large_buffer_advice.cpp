// AdviseLargeBuffer on madvise(MADV_HUGEPAGE).
#include "shared/platform/large_buffer_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr uintptr_t kHugePageSize = uintptr_t{2} * 1024 * 1024;

}  // namespace

void AdviseLargeBuffer(void* address, size_t length) {
  if (address == nullptr || length < kLargeBufferAdviceMinimum) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t first = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const uintptr_t end = (start + length) & ~(kHugePageSize - 1);
  if (end <= first) return;
  // Only advice: where the kernel cannot follow it the buffer works as before.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
