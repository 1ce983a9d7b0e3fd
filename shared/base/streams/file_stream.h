// CFileStream: a byte stream over a file. Writes collect in memory and reach the file in
// pieces of more than 128 KB (and at Flush(true), Close and destruction); reads go
// through the window.
//
// Interface: the operations of CByteStream (byte_stream.h), then OpenPath(path, mode)
// and AttachFile(file). Modes are the numbered open modes of file_handles.h: 0 reads,
// 1 reads and writes, 2 reads and writes and creates the file, 3 creates or empties it,
// 4 appends. Files are opened through the file-system funnel (OpenFileByCode).
//
// Writes always go to the end of the file, wherever reads have moved the stream, so
// GetLength() (the file's size at opening plus every byte written since, less the base)
// stays true; reads go on where the last read or seek left them. A read first writes
// the buffered bytes, so it sees everything written. WriteLengthField patches ten bytes
// already in the file. Truncate(-1) cuts where the last operation left the file: behind
// the last read or seek, or at the end after a write.
//
// Failures: a write that the file did not take, in full, answers -2, also when the loss
// shows only at the final flush or at fclose (a full disk); the bytes buffered for the
// file are then dropped. A stream opened for reading (mode 0) or without a file refuses
// writes (-2) rather than keep bytes that can never be written.
//
// Security: the path is used as given (callers build it); a read never allocates more
// than the bytes left in a regular file, whatever count it is asked for.
#ifndef SHARED_BASE_STREAMS_FILE_STREAM_H
#define SHARED_BASE_STREAMS_FILE_STREAM_H

#include <cstdint>
#include <cstdio>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

// The read piece of ReadAll and the buffered amount that triggers a write.
inline constexpr int32_t kFileStreamWindowSize = 0x20000;

class CFileStream : public CByteStream {
 public:
  CFileStream() = default;
  // Writes what is buffered and closes the file.
  ~CFileStream() override;

  using CByteStream::Write;
  using CByteStream::WriteEscaped;

  // Closes a file already open (-2 when its buffered bytes cannot be written), then
  // opens the path with the numbered mode; -4 without a path or when it cannot be
  // opened.
  int32_t Open(int32_t mode) override;
  bool IsOpen() const override;
  // Flush(true), fclose; -2 when either failed. Position, window and buffer are reset;
  // the path and mode stay.
  int32_t Close() override;
  // Close, then the file is deleted; -2 without a path or when it could not be deleted.
  int32_t Delete() override;
  // Writes the buffered bytes (-2 when that fails), then Seek(0).
  int32_t Rewind() override;
  int32_t Seek(int64_t offset) override;
  int32_t SeekToPointer(const char* pointer) override;
  int64_t Tell() const override;
  // -3 without a file, on a read error, or when out cannot take the bytes; -2 when the
  // buffered bytes could not be written first.
  int32_t ReadAll(CStr& out) override;
  // -2 without a file, for a stream that appends (mode 4), when the ten bytes do not lie
  // within the file, or when the write fails.
  int32_t WriteLengthField(int64_t offset, int64_t value) override;
  int32_t WriteEscaped(int32_t n, const void* bytes, int mode) override;
  int32_t Write(int32_t n, const void* data) override;
  int64_t GetLength() const override;
  // 0 also at the end of the file (an empty window); -3 without a file or on a read
  // error, -2 when the buffered bytes could not be written first.
  int32_t Read(int32_t n, CStr** window) override;
  // Writes the buffered bytes, then sets the file's length (an offset in the file; -1
  // means the current file position).
  int32_t Truncate(int64_t length) override;
  int32_t WriteReplacing(const char* text, int32_t oldLength, const char* oldText,
                         int32_t newLength, const char* newText) override;
  // Writes the buffered bytes, through the C library's buffer to the file, when force is
  // set or they pass the window size; -2 when the file did not take them all.
  int32_t Flush(bool force) override;

  // -2 for a null or empty path; else the path is kept and Open(mode).
  int32_t OpenPath(const char* newPath, int32_t mode);
  // The path the stream was opened with ("" when it has none).
  const char* GetPath() const { return path.GetTextOrEmpty(); }
  // Closes a held file and takes file (which the stream then owns and closes; null
  // leaves the stream closed). The mode stays as it was. -2 when the held file's
  // buffered bytes could not be written; file is taken all the same.
  int32_t AttachFile(FILE* file);
  // The descriptor of the open file, -1 when none is open.
  int GetDescriptor() const { return FsStreamDescriptor(file.get()); }

 private:
  bool CanWrite() const;
  // Appended bytes (count, which may be 0) join the file's length; then Flush(false).
  int32_t Appended(int32_t count);
  // Writes the buffered bytes at the end of the file.
  int32_t WritePending();
  // Drops the file, reporting whether fclose succeeded.
  bool CloseFile();
  // How many of n bytes a read can find (all of n when the size cannot be known).
  int32_t ReadableBytes(int32_t n) const;
  // After a read: the window ends where the file now stands.
  void NoteWindowEnd();

  CStr pending;         // written, not yet handed to the file
  int64_t length = 0;   // the file's size at opening plus every byte written since
  CStr path;            // no buffer without a path
  int32_t mode = 3;
  FsScopedStream file;
  bool dirty = false;   // the C library holds written bytes it could not yet flush
  int32_t windowSize = kFileStreamWindowSize;
  // Where reading goes on in the file: behind the last read, or where the last seek put
  // it. atEnd: a write has since left the file standing at its end.
  int64_t readOffset = 0;
  bool atEnd = false;
};

#endif  // SHARED_BASE_STREAMS_FILE_STREAM_H
