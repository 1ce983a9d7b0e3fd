// Keeping freed heap memory in the process instead of giving it back to the system after
// every large free: a service whose requests each build and free megabytes would
// otherwise fault the same pages in again on every request.
//
// Interface: KeepFreedHeap(keepBytes, heapBlockLimit): up to keepBytes of free memory at
//   the top of the heap stay with the process, and blocks smaller than heapBlockLimit come
//   from the heap rather than from mappings of their own. Called once at start, before
//   the threads; a failure changes nothing.
#ifndef SHARED_PLATFORM_FREED_HEAP_RETENTION_H
#define SHARED_PLATFORM_FREED_HEAP_RETENTION_H

#include <cstddef>

void KeepFreedHeap(size_t keepBytes, size_t heapBlockLimit);

#endif  // SHARED_PLATFORM_FREED_HEAP_RETENTION_H
