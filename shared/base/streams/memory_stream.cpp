// CMemoryStream: the byte stream over a CStr.
#include "shared/base/streams/memory_stream.h"

#include <algorithm>
#include <cstring>

// Keeps everything written in one growing buffer and serves reads from a cursor inside it. Writes
// append at the end wherever the cursor stands, Read copies a piece into window, and ReadAll hands
// the rest straight to the caller's string. The cursor counts from the buffer's start and position
// from base, so a read moves both by the same amount. Truncate and the writes move neither, so
// both reads ask Remaining, which compares the cursor with the buffer's current length.
CMemoryStream::~CMemoryStream() = default;

int32_t CMemoryStream::Open(int32_t) { return kStreamOk; }

bool CMemoryStream::IsOpen() const { return true; }

int32_t CMemoryStream::Close() { return Rewind(); }

int32_t CMemoryStream::Delete() { return kStreamOk; }

int32_t CMemoryStream::Rewind() {
  // The start of the content, as Seek(0) and a file stream's rewind have it: the cursor
  // and the position must keep describing the same byte.
  cursor = base;
  position = 0;
  EmptyWindow();
  windowEnd = cursor;
  return kStreamOk;
}

int32_t CMemoryStream::Seek(int64_t offset) {
  int64_t target = 0;
  // The check comes before either assignment, so a refused seek leaves the old place intact.
  if (!ToDataOffset(offset, &target)) return kStreamWriteFailed;
  cursor = target;
  position = offset;
  return kStreamOk;
}

int32_t CMemoryStream::SeekToPointer(const char* pointer) {
  if (!PointsIntoWindow(pointer)) return kStreamWriteFailed;
  return Seek(OffsetOf(pointer));
}

int64_t CMemoryStream::Tell() const { return position; }

int32_t CMemoryStream::ReadAll(CStr& out) {
  int64_t remaining = Remaining();
  if (remaining > 0) {
    int32_t before = out.GetLength();
    int32_t count = static_cast<int32_t>(remaining);
    // The cursor and position move only once the append reports the full new length, so a failed
    // call can be repeated without losing bytes.
    if (out.AppendBytes(count, buffer.GetData() + cursor) != before + count) {
      return kStreamNothingToRead;
    }
    cursor += remaining;
    position += remaining;
  }
  return kStreamOk;
}

int32_t CMemoryStream::WriteLengthField(int64_t offset, int64_t value) {
  if (value == -1) value = GetLength();
  char field[kLengthFieldWidth];
  if (!FormatLengthField(value, field)) return kStreamWriteFailed;
  // Subtracting the width from the length keeps an offset near INT64_MAX from overflowing, as
  // offset + width would.
  if (offset < 0 || offset > buffer.GetLength() - kLengthFieldWidth) return kStreamWriteFailed;
  std::memcpy(buffer.GetData() + offset, field, kLengthFieldWidth);
  return kStreamOk;
}

int32_t CMemoryStream::WriteEscaped(int32_t n, const void* bytes, int mode) {
  buffer.AppendEscaped(n, bytes, mode);
  return kStreamOk;
}

int32_t CMemoryStream::Write(int32_t n, const void* data) {
  if (n == 0) return kStreamOk;
  if (n < 0 || data == nullptr) return kStreamWriteFailed;
  int32_t before = buffer.GetLength();
  // The sum is widened to 64 bits because two int32_t lengths can add up past INT32_MAX.
  if (buffer.AppendBytes(n, data) != static_cast<int64_t>(before) + n) return kStreamWriteFailed;
  return kStreamOk;
}

int64_t CMemoryStream::GetLength() const { return buffer.GetLength() - base; }

int32_t CMemoryStream::Read(int32_t n, CStr** out) {
  // A negative n becomes 0, and the result never exceeds n, so the cast cannot lose bits: n = 100
  // with 6 bytes left gives 6.
  int32_t count = static_cast<int32_t>(std::min<int64_t>(std::max(n, 0), Remaining()));
  if (count == 0) return kStreamNothingToRead;
  if (window.SetBytes(count, buffer.GetData() + cursor) != count) {
    EmptyWindow();
    windowEnd = cursor;
    return kStreamNothingToRead;
  }
  cursor += count;
  position += count;
  windowEnd = cursor;
  if (out != nullptr) *out = &window;
  return kStreamOk;
}

int32_t CMemoryStream::Truncate(int64_t length) {
  if (length == -1) return kStreamOk;
  // Only a cut: the bytes between the length and the capacity were never written.
  if (length < 0 || length > buffer.GetLength()) return kStreamWriteFailed;
  buffer.KeepMid(0, static_cast<int32_t>(length));
  return kStreamOk;
}

int32_t CMemoryStream::WriteReplacing(const char* text, int32_t oldLength,
                                      const char* oldText, int32_t newLength,
                                      const char* newText) {
  return AppendReplacing(buffer, text, oldLength, oldText, newLength, newText) < 0
             ? kStreamWriteFailed
             : kStreamOk;
}

int64_t CMemoryStream::Remaining() const {
  // Comparing before subtracting gives 0, not a negative count, when the cursor is past the end.
  return cursor >= 0 && cursor < buffer.GetLength() ? buffer.GetLength() - cursor : 0;
}
