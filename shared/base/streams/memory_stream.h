// CMemoryStream: a byte stream over bytes held in memory (a CStr), always open; writes
// append to the bytes, reads go on from a cursor.
//
// Interface: the operations of CByteStream (byte_stream.h). Open, Delete and Flush do
// nothing; Close and Rewind go back to the start of the content (the base); Truncate
// only shortens (-1 leaves the bytes alone). WriteLengthField and Truncate take offsets
// from the start of the buffer.
//
// Invariant: cursor (the next byte to read, from the buffer's start) is base + position
// after every Seek, Read, Rewind and Close. The cursor may lie past the end (after a Seek
// or a Truncate); reads there find nothing.
#ifndef SHARED_BASE_STREAMS_MEMORY_STREAM_H
#define SHARED_BASE_STREAMS_MEMORY_STREAM_H

#include <cstdint>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/str.h"

class CMemoryStream : public CByteStream {
 public:
  CMemoryStream() = default;
  ~CMemoryStream() override;

  using CByteStream::Write;
  using CByteStream::WriteEscaped;

  int32_t Open(int32_t mode) override;
  bool IsOpen() const override;
  int32_t Close() override;
  int32_t Delete() override;
  int32_t Rewind() override;
  // -2 when base + offset is negative; an offset past the end is allowed.
  int32_t Seek(int64_t offset) override;
  int32_t SeekToPointer(const char* pointer) override;
  int64_t Tell() const override;
  // -3 when out cannot take the bytes (out and the stream are then unchanged).
  int32_t ReadAll(CStr& out) override;
  int32_t WriteLengthField(int64_t offset, int64_t value) override;
  int32_t WriteEscaped(int32_t n, const void* bytes, int mode) override;
  // -2 for a negative n, null data with n > 0, or when the buffer cannot grow.
  int32_t Write(int32_t n, const void* data) override;
  int64_t GetLength() const override;
  // -3 when nothing is left to read (nothing changes) or the window cannot be made.
  int32_t Read(int32_t n, CStr** window) override;
  // Cuts the buffer to length bytes; -2 for a length past the bytes written.
  int32_t Truncate(int64_t length) override;
  int32_t WriteReplacing(const char* text, int32_t oldLength, const char* oldText,
                         int32_t newLength, const char* newText) override;

 private:
  // The bytes from the cursor to the end (0 when the cursor is past it).
  int64_t Remaining() const;

  CStr buffer;
  int64_t cursor = 0;
};

#endif  // SHARED_BASE_STREAMS_MEMORY_STREAM_H
