// CSendBuffer: reset between messages.
#include "shared/net/multiplexer/send_buffer.h"

#include <cstdint>

// Edits the buffer around what has been sent: DropSent discards the bytes that went out, and
// AppendSpace followed by CommitAppended lets a writer fill the spare room in place.
void CSendBuffer::Reset() {
  source.reset();
  Empty();
  sentOffset = 0;
  closeAfterSend = 0;
}

void CSendBuffer::DropSent() {
  if (sentOffset <= 0) return;
  if (sentOffset >= length) {
    Empty();
  } else {
    ReplaceRange(sentOffset, 0, 0, nullptr);
  }
  sentOffset = 0;
}

char* CSendBuffer::AppendSpace(int32_t count) {
  if (count < 0) return nullptr;
  // The content, the new bytes and the terminating zero.
  const int64_t needed = int64_t{length} + count + 1;
  // The sum is 64-bit, so a count of INT32_MAX is refused here instead of wrapping in the cast
  // below.
  if (needed > INT32_MAX - 32) return nullptr;
  if (needed > capacity) Reserve(static_cast<int32_t>(needed), false);
  if (data == nullptr || capacity < needed) return nullptr;
  return data + length;
}

void CSendBuffer::CommitAppended(int32_t count) {
  if (count <= 0 || data == nullptr || int64_t{length} + count >= capacity) return;
  length += count;
  data[length] = 0;
}
