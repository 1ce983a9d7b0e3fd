// CFileTextSpan: see file_text_span.h.
#include "shared/email/mime/file_text_span.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/streams/byte_stream.h"

// Moves a span between bytes held in memory and a window that LoadData reads from a stream on
// demand. SetWindow and TakeOwnership free an owned buffer before replacing it, and LoadData
// prefers held bytes to the window, even where an offset was kept.
void CFileTextSpan::SetWindow(int64_t windowOffset, int32_t windowLength) {
  if (owned) free(data);
  data = nullptr;
  owned = 0;
  offset = windowOffset;
  length = windowLength < 0 ? 0 : windowLength;
}

void CFileTextSpan::TakeOwnership(int32_t count, char** buffer, bool keepOffset) {
  if (owned) free(data);
  data = buffer != nullptr ? *buffer : nullptr;
  if (buffer != nullptr) *buffer = nullptr;
  owned = data != nullptr ? 1 : 0;
  if (count < 0) count = data != nullptr ? static_cast<int32_t>(std::strlen(data)) : 0;
  length = data != nullptr ? count : 0;
  if (!keepOffset) offset = -1;
}

int32_t CFileTextSpan::SetHeldCopy(const char* bytes, int32_t count) {
  offset = -1;
  if (bytes == nullptr) count = 0;
  return SetCopy(bytes != nullptr ? bytes : "", count);
}

const char* CFileTextSpan::LoadData(CByteStream* stream, int32_t* available) const {
  if (available != nullptr) *available = 0;
  if (data != nullptr) {
    if (available != nullptr) *available = length;
    return data;
  }
  if (stream == nullptr || offset < 0) return nullptr;
  // An empty window is answered without touching the stream, as an empty string rather than null,
  // which stands for failure.
  if (length == 0) {
    if (available != nullptr) *available = 0;
    return "";
  }
  int32_t got = 0;
  const char* bytes = stream->GetBytesAt(offset, length, &got);
  if (available != nullptr) *available = got;
  // A short read gives null, while available still tells how many bytes arrived.
  return got == length ? bytes : nullptr;
}
