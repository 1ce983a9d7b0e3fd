// KeepFreedHeap on glibc's mallopt.
#include "shared/platform/freed_heap_retention.h"

#include <malloc.h>

#include <climits>

void KeepFreedHeap(size_t keepBytes, size_t heapBlockLimit) {
  // Only tuning: where a value is refused the allocator keeps its defaults.
  if (keepBytes <= INT_MAX) mallopt(M_TRIM_THRESHOLD, static_cast<int>(keepBytes));
  if (heapBlockLimit <= INT_MAX) mallopt(M_MMAP_THRESHOLD, static_cast<int>(heapBlockLimit));
}
