// CByteStream: the abstract byte stream through which stored objects, XML and record
// files are written and read, with a read window that callers parse in place.
//
// Interface (virtual, in this order): SetBase, GetBytesAt, OffsetOf, GetWindow, Open,
// IsOpen, Close, Delete, Rewind, Seek, SeekToPointer, Tell, ReadAll, WriteLengthField,
// WriteEscaped (two argument orders), Write (two argument orders), GetLength, Read,
// ReadBytes, Truncate, WriteReplacing, GetPosition, SetPosition, AddPosition, Flush,
// CopyFrom, WriteText, WriteStr. FormatLengthField makes the ten-character length field.
//
// Offsets. The base is where the content starts in the underlying data (behind a file
// header); Seek, Tell, GetBytesAt and OffsetOf count from it. WriteLengthField and
// Truncate take offsets in the underlying data itself, because the fields they patch
// lie in the header, before the base. All offsets and lengths are 64-bit; a single
// read or write moves at most a 32-bit count of bytes.
//
// The window holds the bytes of the last read. The stream remembers where in the data
// the window ends, so a pointer into the window keeps its offset even after the stream
// has been moved by Seek or SetPosition; Read replaces the window (and every pointer into
// it goes stale).
//
// Results: 0 for success, kStreamWriteFailed (-2) for a seek or write failure,
// kStreamNothingToRead (-3) for nothing to read, no file, or a failed read, and
// kStreamOpenFailed (-4) when a file cannot be opened. A write never answers 0 unless
// its bytes were accepted.
//
// Security: the window and every offset handed in are checked before they are used, so
// a hostile length or offset read from a file (a length field, a record offset) gives a
// failure or a null pointer, never a pointer outside the window or a patch outside the
// written data.
#ifndef SHARED_BASE_STREAMS_BYTE_STREAM_H
#define SHARED_BASE_STREAMS_BYTE_STREAM_H

#include <cstdint>

#include "shared/base/strings/str.h"

inline constexpr int32_t kStreamOk = 0;
inline constexpr int32_t kStreamWriteFailed = -2;
inline constexpr int32_t kStreamNothingToRead = -3;
inline constexpr int32_t kStreamOpenFailed = -4;

// The length field of the object file header: "%10ld", exactly ten characters.
inline constexpr int32_t kLengthFieldWidth = 10;

// Writes value right-aligned in ten characters padded with spaces (no terminator).
// False, and nothing written, when the value needs more than ten characters.
bool FormatLengthField(int64_t value, char* field);

class CByteStream {
 public:
  CByteStream() = default;
  CByteStream(const CByteStream&) = delete;
  CByteStream& operator=(const CByteStream&) = delete;

  // The content starts at offset in the underlying data; a position already past the
  // start is moved so that it keeps pointing at the same byte. A negative offset is
  // ignored.
  virtual void SetBase(int64_t offset);
  // A pointer to the n bytes at offset inside the window; the window is read anew (at
  // least 16,384 bytes, or n + 4096) when it does not hold them. *available (may be
  // null) receives how many of the n bytes are there. Null for offset -1, a negative n,
  // or when nothing could be read at offset.
  virtual const char* GetBytesAt(int64_t offset, int32_t n, int32_t* available);
  // The offset (from the base) of a pointer into the window, its end included; -1 for
  // any other pointer.
  virtual int64_t OffsetOf(const char* pointer) const;
  virtual CStr* GetWindow();

  virtual int32_t Open(int32_t mode) = 0;
  virtual bool IsOpen() const = 0;
  virtual int32_t Close() = 0;
  virtual int32_t Delete() = 0;
  virtual int32_t Rewind() = 0;
  virtual int32_t Seek(int64_t offset) = 0;
  // Seek to the offset of a pointer into the window; -2 for a pointer outside it.
  virtual int32_t SeekToPointer(const char* pointer) = 0;
  virtual int64_t Tell() const = 0;
  // Appends everything from the position to the end to out.
  virtual int32_t ReadAll(CStr& out) = 0;
  // Overwrites the ten bytes at offset (in the underlying data) with the length field of
  // value; -1 means GetLength(). -2 when the ten bytes do not lie within the data
  // written so far or the value does not fit.
  virtual int32_t WriteLengthField(int64_t offset, int64_t value) = 0;
  virtual int32_t WriteEscaped(const void* bytes, int32_t n, int mode);
  // The n bytes escaped with CStr::AppendEscaped's mode (an EscapeMode of escapes.h).
  virtual int32_t WriteEscaped(int32_t n, const void* bytes, int mode) = 0;
  virtual int32_t Write(const void* data, int32_t n);
  // Appends n bytes at the end of the data.
  virtual int32_t Write(int32_t n, const void* data) = 0;
  // The length of the content behind the base.
  virtual int64_t GetLength() const = 0;
  // Reads up to n bytes at the position into the window; *window (may be null) receives
  // the window.
  virtual int32_t Read(int32_t n, CStr** window) = 0;
  // Read; on success *count and *data are the window's length and bytes.
  virtual int32_t ReadBytes(int32_t n, int32_t* count, const char** data);
  // Sets the length of the underlying data; -1 means the current position where the
  // stream supports it.
  virtual int32_t Truncate(int64_t length) = 0;
  // Appends the zero-terminated text with every oldText replaced by newText
  // (CStr::AppendReplacingAllBytes).
  virtual int32_t WriteReplacing(const char* text, int32_t oldLength, const char* oldText,
                                 int32_t newLength, const char* newText) = 0;
  virtual int64_t GetPosition() const;
  virtual void SetPosition(int64_t newPosition);
  virtual int64_t AddPosition(int64_t n);
  // Writes buffered bytes; force writes them whatever their amount.
  virtual int32_t Flush(bool force);
  // Appends the rest of source, read in 1 MB pieces, until a read fails or yields
  // nothing. -2 when a write fails or source is this stream.
  virtual int32_t CopyFrom(CByteStream* source);
  // A null text writes nothing.
  virtual int32_t WriteText(const char* text);
  virtual int32_t WriteStr(const CStr& text);

  virtual ~CByteStream();

 protected:
  // True for a pointer into the window, its end included.
  bool PointsIntoWindow(const char* pointer) const;
  // The offset from the base of the window's first byte.
  int64_t WindowStart() const;
  void EmptyWindow() { window.Empty(); }
  // base + offset in the underlying data; false when that overflows or is negative.
  bool ToDataOffset(int64_t offset, int64_t* dataOffset) const;
  // The AppendReplacingAllBytes of WriteReplacing onto target: the bytes appended, or -1
  // when the buffer could not grow (nothing is then appended).
  static int32_t AppendReplacing(CStr& target, const char* text, int32_t oldLength,
                                 const char* oldText, int32_t newLength, const char* newText);

  // Invariant: the window holds the bytes of the underlying data from
  // windowEnd - window length up to windowEnd (windowEnd counts from the data's start,
  // not from the base).
  CStr window;
  int64_t position = 0;  // from the base
  int64_t base = 0;
  int64_t windowEnd = 0;
};

#endif  // SHARED_BASE_STREAMS_BYTE_STREAM_H
