// Telling the kernel that a large memory buffer is about to be filled from start to end,
// so that it backs the buffer with huge pages instead of taking one page fault per 4 KB
// (a 200 MB download otherwise spends most of its time in page faults).
//
// Interface: AdviseLargeBuffer(address, length) for a buffer of at least
//   kLargeBufferAdviceMinimum bytes: the whole huge pages inside it are marked for
//   transparent huge pages (madvise MADV_HUGEPAGE); smaller buffers, a kernel without
//   them, or a failure change nothing. The buffer stays the caller's, as it was.
#ifndef SHARED_PLATFORM_LARGE_BUFFER_ADVICE_H
#define SHARED_PLATFORM_LARGE_BUFFER_ADVICE_H

#include <cstddef>

inline constexpr size_t kLargeBufferAdviceMinimum = size_t{4} * 1024 * 1024;

void AdviseLargeBuffer(void* address, size_t length);

#endif  // SHARED_PLATFORM_LARGE_BUFFER_ADVICE_H
