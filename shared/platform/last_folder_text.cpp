// The last mailbox folder text: a static byte buffer of atomics.
#include "shared/platform/last_folder_text.h"

#include <atomic>

namespace {

// Keeps one path in static atomic bytes, stored and loaded one at a time without lock or
// allocation, so a signal handler can copy it even when it interrupts a store.
std::atomic<char> lastFolder[kLastFolderTextBytes];
static_assert(std::atomic<char>::is_always_lock_free, "the crash handler reads it from a signal handler");

}  // namespace

void SetLastFolderText(const char* path) {
  // Of a 2000-byte path 1023 bytes are kept and the terminator goes to index 1023; a null path
  // stores only the terminator, which clears the text.
  size_t length = 0;
  if (path != nullptr) {
    while (path[length] != 0 && length + 1 < kLastFolderTextBytes) {
      lastFolder[length].store(path[length], std::memory_order_relaxed);
      length++;
    }
  }
  lastFolder[length].store(0, std::memory_order_release);
}

size_t CopyLastFolderText(char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  size_t length = 0;
  while (length + 1 < size && length + 1 < kLastFolderTextBytes) {
    const char c = lastFolder[length].load(std::memory_order_acquire);
    if (c == 0) break;
    out[length++] = c;
  }
  out[length] = 0;
  return length;
}
