// CFileStream: the byte stream over a file, with buffered writes and a read window.
#include "shared/base/streams/file_stream.h"

#include <algorithm>
#include <cstring>

#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/platform/file_system.h"

namespace {

constexpr int32_t kReadOnlyMode = 0;
constexpr int32_t kAppendMode = 4;

}  // namespace

CFileStream::~CFileStream() { Close(); }

int32_t CFileStream::Open(int32_t newMode) {
  if (Close() != kStreamOk) return kStreamWriteFailed;
  mode = newMode;
  if (path.GetLength() == 0) return kStreamOpenFailed;
  FILE* opened = OpenFileByCode(path.GetData(), mode);
  if (opened == nullptr) return kStreamOpenFailed;
  file.reset(opened);
  // Measured on the open file: mode 3 empties an existing file as it opens it. A file
  // just opened holds no buffered bytes, so a regular file's status gives its length
  // without the two seeks, each of which makes the C library read a block.
  FileStatus status;
  length = FsStreamStatus(opened, &status) == FsError::kNone && IsRegularMode(status.mode)
               ? status.size
               : GetOpenFileSize(opened);
  position = 0;
  windowEnd = 0;
  readOffset = 0;
  atEnd = false;
  return kStreamOk;
}

bool CFileStream::IsOpen() const { return file != nullptr; }

int32_t CFileStream::Close() {
  int32_t result = kStreamOk;
  if (file != nullptr) {
    result = Flush(true);
    if (!CloseFile()) result = kStreamWriteFailed;
  }
  position = 0;
  EmptyWindow();
  windowEnd = 0;
  pending.Empty();
  return result;
}

int32_t CFileStream::Delete() {
  Close();
  if (path.GetLength() == 0) return kStreamWriteFailed;
  return DeleteFileSafely(path.GetData(), 0, false) ? kStreamOk : kStreamWriteFailed;
}

int32_t CFileStream::Rewind() {
  int32_t written = Flush(true);
  int32_t sought = Seek(0);
  EmptyWindow();
  windowEnd = base;
  pending.Empty();
  return written != kStreamOk ? written : sought;
}

int32_t CFileStream::Seek(int64_t offset) {
  int64_t target = 0;
  if (file == nullptr || !ToDataOffset(offset, &target)) return kStreamWriteFailed;
  if (dirty) {
    dirty = false;
    if (fflush(file.get()) != 0) {
      clearerr(file.get());
      return kStreamWriteFailed;
    }
  }
  if (!FsStreamSeek(file.get(), target, SEEK_SET)) return kStreamWriteFailed;
  readOffset = target;
  atEnd = false;
  position = offset;
  return kStreamOk;
}

int32_t CFileStream::SeekToPointer(const char* pointer) {
  if (file == nullptr || !PointsIntoWindow(pointer)) return kStreamWriteFailed;
  return Seek(OffsetOf(pointer));
}

int64_t CFileStream::Tell() const { return position; }

int32_t CFileStream::ReadAll(CStr& out) {
  if (file == nullptr) return kStreamNothingToRead;
  for (;;) {
    int32_t result = Read(windowSize, nullptr);
    if (result != kStreamOk) return result;
    if (window.GetLength() == 0) return kStreamOk;
    int32_t before = out.GetLength();
    if (out.AppendCStr(window) != static_cast<int64_t>(before) + window.GetLength()) {
      return kStreamNothingToRead;
    }
  }
}

int32_t CFileStream::WriteLengthField(int64_t offset, int64_t value) {
  // In append mode every write lands at the end: a patch cannot be placed.
  if (!CanWrite() || mode == kAppendMode) return kStreamWriteFailed;
  int32_t flushed = Flush(true);
  if (flushed != kStreamOk) return flushed;
  if (value == -1) value = GetLength();
  char field[kLengthFieldWidth];
  if (!FormatLengthField(value, field)) return kStreamWriteFailed;
  if (offset < 0 || offset > length - kLengthFieldWidth) return kStreamWriteFailed;

  FILE* stream = file.get();
  if (!FsStreamSeek(stream, offset, SEEK_SET)) return kStreamWriteFailed;
  // The next read finds its place again (see Read).
  atEnd = true;
  bool written = fwrite(field, 1, kLengthFieldWidth, stream) == kLengthFieldWidth &&
                 fflush(stream) == 0;
  if (!written) clearerr(stream);
  FsStreamSeek(stream, 0, SEEK_END);
  return written ? kStreamOk : kStreamWriteFailed;
}

int32_t CFileStream::WriteEscaped(int32_t n, const void* bytes, int escapeMode) {
  if (!CanWrite()) return kStreamWriteFailed;
  int32_t before = pending.GetLength();
  pending.AppendEscaped(n, bytes, escapeMode);
  // The file grows by the escaped bytes, not by the n bytes handed in.
  return Appended(pending.GetLength() - before);
}

int32_t CFileStream::Write(int32_t n, const void* data) {
  if (!CanWrite()) return kStreamWriteFailed;
  if (n == 0) return kStreamOk;
  if (n < 0 || data == nullptr) return kStreamWriteFailed;
  int32_t before = pending.GetLength();
  if (pending.AppendBytes(n, data) != static_cast<int64_t>(before) + n) {
    return kStreamWriteFailed;
  }
  return Appended(n);
}

int64_t CFileStream::GetLength() const { return length - base; }

int32_t CFileStream::Read(int32_t n, CStr** out) {
  EmptyWindow();
  if (file == nullptr) return kStreamNothingToRead;
  int32_t flushed = Flush(true);
  if (flushed != kStreamOk) return flushed;

  FILE* stream = file.get();
  // A write moved the file to its end; reading goes on where the last read or seek left
  // it.
  if (atEnd) {
    if (!FsStreamSeek(stream, readOffset, SEEK_SET)) return kStreamNothingToRead;
    atEnd = false;
  }
  int32_t wanted = ReadableBytes(n);
  size_t got = 0;
  if (wanted > 0) {
    window.Reserve(wanted, false);
    if (window.GetCapacity() <= wanted) return kStreamNothingToRead;
    got = fread(window.GetData(), 1, static_cast<size_t>(wanted), stream);
    // The bytes already lie in place; this sets the length and the terminator.
    window.SetBytes(static_cast<int32_t>(got), window.GetData());
  }
  position += static_cast<int64_t>(got);
  NoteWindowEnd();
  if (ferror(stream)) {
    clearerr(stream);
    EmptyWindow();
    return kStreamNothingToRead;
  }
  if (out != nullptr) *out = &window;
  return kStreamOk;
}

int32_t CFileStream::Truncate(int64_t newLength) {
  if (file == nullptr) return kStreamWriteFailed;
  // Bytes written before the cut belong before it, so they go out first.
  int32_t flushed = Flush(true);
  if (flushed != kStreamOk) return flushed;
  int64_t target = newLength == -1 ? FsStreamTell(file.get()) : newLength;
  if (target < 0 || !SetOpenFileLength(file.get(), target)) return kStreamWriteFailed;
  length = target;
  return kStreamOk;
}

int32_t CFileStream::WriteReplacing(const char* text, int32_t oldLength, const char* oldText,
                                    int32_t newLength, const char* newText) {
  if (!CanWrite()) return kStreamWriteFailed;
  int32_t appended = AppendReplacing(pending, text, oldLength, oldText, newLength, newText);
  if (appended < 0) return kStreamWriteFailed;
  return Appended(appended);
}

int32_t CFileStream::Flush(bool force) {
  if (!CanWrite()) return kStreamOk;  // nothing is ever buffered then
  int32_t result = kStreamOk;
  if (pending.GetLength() > 0 && (force || pending.GetLength() > windowSize)) {
    result = WritePending();
  }
  if (force && dirty) {
    dirty = false;
    if (fflush(file.get()) != 0) {
      clearerr(file.get());
      result = kStreamWriteFailed;
    }
  }
  return result;
}

int32_t CFileStream::OpenPath(const char* newPath, int32_t newMode) {
  if (newPath == nullptr || *newPath == 0) return kStreamWriteFailed;
  CStr copy(newPath);
  if (copy.GetLength() == 0) return kStreamOpenFailed;  // no memory for the copy
  path = std::move(copy);
  return Open(newMode);
}

int32_t CFileStream::AttachFile(FILE* newFile) {
  int32_t closed = Close();
  file.reset(newFile);
  dirty = false;
  length = newFile != nullptr ? GetOpenFileSize(newFile) : 0;
  atEnd = false;
  NoteWindowEnd();
  return closed;
}

bool CFileStream::CanWrite() const { return file != nullptr && mode != kReadOnlyMode; }

int32_t CFileStream::Appended(int32_t count) {
  length += count;
  return Flush(false);
}

int32_t CFileStream::WritePending() {
  FILE* stream = file.get();
  // Reads may have moved the file; the bytes belong at its end. A pipe has no end to
  // seek to and needs none; an append stream goes there by itself.
  if (mode != kAppendMode) FsStreamSeek(stream, 0, SEEK_END);
  atEnd = true;
  size_t count = static_cast<size_t>(pending.GetLength());
  size_t written = fwrite(pending.GetData(), 1, count, stream);
  pending.Empty();
  if (written != count) {
    // The lost bytes are dropped, and no longer counted in the file's length.
    length -= static_cast<int64_t>(count - written);
    clearerr(stream);
    dirty = true;
    return kStreamWriteFailed;
  }
  // Through to the file at once: the stream is the buffer, and a full disk shows here.
  dirty = fflush(stream) != 0;
  if (dirty) {
    clearerr(stream);
    return kStreamWriteFailed;
  }
  return kStreamOk;
}

bool CFileStream::CloseFile() {
  dirty = false;
  return FsCloseStream(&file);
}

int32_t CFileStream::ReadableBytes(int32_t n) const {
  if (n <= 0) return 0;
  FileStatus status;
  int64_t at = FsStreamTell(file.get());
  if (at >= 0 && FsStreamStatus(file.get(), &status) == FsError::kNone &&
      IsRegularMode(status.mode)) {
    return static_cast<int32_t>(std::min<int64_t>(n, std::max<int64_t>(0, status.size - at)));
  }
  return std::min(n, windowSize);
}

void CFileStream::NoteWindowEnd() {
  int64_t at = file != nullptr ? FsStreamTell(file.get()) : -1;
  windowEnd = at >= 0 ? at : base + position;
  readOffset = windowEnd;
}
