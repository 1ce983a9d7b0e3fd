// CDiskFile over a stdio stream opened through the file-system funnel.
#include "shared/base/files/disk_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"

namespace {

// Reads, writes, copies and moves one file on disk, holding a path and, while open, a stdio
// stream. Block reads go through ReadPieces, line reads through ReadLine and writes through Write;
// lastWasWrite carries the stream's direction between them, and seeking or reopening resets it.
// The status record and the extension are worked out on demand and kept until the path changes or
// Release drops them; GetStat can also renew the record. Operations that rename, move, copy or
// delete the file by its path close the stream first.
constexpr int32_t kNotAccessibleWhileOpen = -4;

}  // namespace

CDiskFile::CDiskFile(const char* path) : CFileSystemItem(kItemKindFile) {
  if (path != nullptr) CFileSystemItem::SetPath(path);
}

// A virtual call inside a destructor resolves to this class's Close, so an override in a derived
// class does not run here.
CDiskFile::~CDiskFile() { Close(); }

void CDiskFile::SetPath(const char* newPath) {
  CFileSystemItem::SetPath(newPath);
  // Both described the old path (the extension pointed into it).
  status.reset();
  extension = nullptr;
  extensionKnown = false;
}

TimeValue CDiskFile::GetModifiedTime(bool, int32_t*) { return GetFileModifiedTime(GetPath()); }

// The path stays, so the object can be opened or measured again; the next block read makes a new
// buffer.
void CDiskFile::Release() {
  Close();
  status.reset();
  buffer.reset();
  extension = nullptr;
  extensionKnown = false;
}

bool CDiskFile::Delete(bool viaTemporary) {
  Close();
  return DeleteFileSafely(GetPath(), 0, viaTemporary);
}

bool CDiskFile::Exists() { return FileExists(GetPath()); }

bool CDiskFile::Open(int32_t modeCode) {
  Close();
  if (GetPath() == nullptr) return false;
  lastWasWrite = false;
  return handle.OpenByCode(GetPath(), modeCode);
}

bool CDiskFile::OpenPath(const char* newPath, int32_t modeCode) {
  // Closing comes before the null check, so a refused call still ends the old stream.
  Close();
  if (newPath == nullptr) return false;
  SetPath(newPath);
  return Open(modeCode);
}

bool CDiskFile::Close() {
  lastWasWrite = false;
  return handle.Close();
}

bool CDiskFile::Flush() {
  // Write sets the dirty flag only when bytes were put, so a stream that has only been read costs
  // no fflush.
  if (GetFile() == nullptr || !handle.IsDirty()) return true;
  handle.SetDirty(false);
  return fflush(GetFile()) == 0;
}

int64_t CDiskFile::GetSize() {
  if (status != nullptr) return status->size;
  if (GetFile() != nullptr) return GetOpenFileSize(GetFile());
  // The record made here stays held, so later calls return the same size until it is dropped.
  const FileStatus* record = GetStat(false);
  return record != nullptr ? record->size : 0;
}

char* CDiskFile::TransferBuffer() {
  if (buffer == nullptr) buffer.reset(new (std::nothrow) char[kDiskFileBufferSize]);
  return buffer.get();
}

void CDiskFile::PrepareRead() {
  Flush();
  // This tests the direction, not pending bytes: after a Write with flush on, the dirty flag is
  // clear but the stream was still last used for writing. The zero seek leaves the position where
  // it was.
  if (lastWasWrite) {
    FsStreamSeek(GetFile(), 0, SEEK_CUR);
    lastWasWrite = false;
  }
}

// Each piece passes through the shared buffer and is appended, so bytes already in text are kept.
// For n = 70000 the first fread asks for 65535 bytes and the second for 4465.
bool CDiskFile::ReadPieces(int64_t n, CStr& text, int32_t* bytesRead) {
  *bytesRead = 0;
  char* block = TransferBuffer();
  if (block == nullptr) return false;
  PrepareRead();
  int64_t remaining = n;  // negative: to the end of the file
  while (remaining != 0) {
    size_t want = remaining < 0 ? kDiskFilePiece
                                : static_cast<size_t>(std::min<int64_t>(remaining, kDiskFilePiece));
    size_t got = fread(block, 1, want, GetFile());
    if (got > 0) {
      int32_t before = text.GetLength();
      if (text.AppendBytes(static_cast<int32_t>(got), block) != before + static_cast<int32_t>(got)) {
        return false;  // the string cannot hold more: refuse rather than cut short
      }
      *bytesRead += static_cast<int32_t>(got);
    }
    // A short count ends the loop, so asking for more than the file holds gives the bytes there
    // are and still returns true.
    if (got < want) break;
    if (remaining > 0) remaining -= static_cast<int64_t>(got);
  }
  return true;
}

bool CDiskFile::ReadLine(CStr& line) {
  line.Empty();
  FILE* file = GetFile();
  if (file == nullptr) return false;
  PrepareRead();
  for (;;) {
    // An int keeps EOF distinct from the byte 0xFF.
    int c = fgetc(file);
    if (c == EOF) return false;
    if (c == '\n') return true;
    if (c == '\r') {
      // A CR needs one byte of lookahead: an LF belongs to the same line end and is dropped, while
      // any other byte goes back. In "b\rc" the c is put back and starts the next line.
      int next = fgetc(file);
      if (next != '\n' && next != EOF) ungetc(next, file);
      return true;
    }
    line.AppendChar(static_cast<char>(c));
  }
}

std::unique_ptr<CStr> CDiskFile::ReadAll(int32_t modeCode) {
  if (GetFile() != nullptr) {
    Flush();
    if (!FsStreamSeek(GetFile(), 0, SEEK_SET)) return nullptr;
    // The seek already separates an earlier write from the coming read, so PrepareRead has nothing
    // left to do.
    lastWasWrite = false;
  } else if (!Open(modeCode)) {
    return nullptr;
  }
  std::unique_ptr<CStr> text(new (std::nothrow) CStr());
  int32_t bytesRead = 0;
  if (text == nullptr || !ReadPieces(-1, *text, &bytesRead)) return nullptr;
  // A stream opened by this call stays open, positioned after the last byte read.
  return text;
}

int32_t CDiskFile::Seek(int64_t offset, int origin) {
  if (GetFile() == nullptr) return 0;
  Flush();
  lastWasWrite = false;
  return FsStreamSeek(GetFile(), offset, origin) ? 0 : -1;
}

int32_t CDiskFile::ReadInto(int32_t n, CStr& text) {
  if (GetFile() == nullptr || n <= 0) return 0;
  int32_t bytesRead = 0;
  // The count covers the pieces that text took in full.
  ReadPieces(n, text, &bytesRead);
  return bytesRead;
}

std::unique_ptr<CStr> CDiskFile::ReadAt(int64_t offset, int32_t n) {
  if (GetFile() == nullptr || offset < 0) return nullptr;
  Flush();
  lastWasWrite = false;
  if (!FsStreamSeek(GetFile(), offset, SEEK_SET)) return nullptr;
  return ReadBytes(n);
}

std::unique_ptr<CStr> CDiskFile::ReadBytes(int32_t n) {
  if (GetFile() == nullptr) return nullptr;
  std::unique_ptr<CStr> text(new (std::nothrow) CStr());
  if (text == nullptr) return nullptr;
  int32_t bytesRead = 0;
  // Zero and negative counts must not reach ReadPieces, where a negative n means reading to the
  // end of the file.
  if (n > 0 && !ReadPieces(n, *text, &bytesRead)) return nullptr;
  return text;
}

bool CDiskFile::Write(int32_t length, const void* data, bool flush) {
  FILE* file = GetFile();
  if (file == nullptr) return length <= 0;
  bool complete = true;
  if (length > 0) {
    if (data == nullptr) return false;
    // The flag is also false after Open or a seek, so the first write of a run repositions once
    // and the following ones do not.
    if (!lastWasWrite) {
      FsStreamSeek(file, 0, SEEK_CUR);  // the C library's switch from reading to writing
      lastWasWrite = true;
    }
    const auto* bytes = static_cast<const char*>(data);
    int32_t done = 0;
    while (done < length) {
      // A length of 300000 goes out as four pieces of 65535 bytes and one of 37860.
      size_t piece = static_cast<size_t>(std::min(length - done, kDiskFilePiece));
      size_t put = fwrite(bytes + done, 1, piece, file);
      // A short piece counts too, since the bytes it did put still need flushing.
      if (put > 0) handle.SetDirty(true);
      done += static_cast<int32_t>(put);
      if (put != piece) {
        complete = false;
        break;
      }
    }
  }
  // Flush stands left of && so that it runs even after a failed piece.
  if (flush && handle.IsDirty()) complete = Flush() && complete;
  return complete;
}

bool CDiskFile::WriteStrAt(int64_t offset, const CStr& text, bool flush) {
  if (GetFile() == nullptr || offset <= 0) return false;
  Flush();
  lastWasWrite = false;
  if (!FsStreamSeek(GetFile(), offset, SEEK_SET)) return false;
  return WriteStr(text, flush);
}

bool CDiskFile::WriteText(const char* text, bool flush) {
  // Null text becomes length 0, which Write accepts without looking at data.
  int32_t length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  return Write(length, text, flush);
}

bool CDiskFile::WriteStr(const CStr& text, bool flush) {
  return Write(text.GetLength(), text.GetData(), flush);
}

bool CDiskFile::Rename(const char* newPath) {
  Close();
  // On failure the object keeps the path it had.
  if (newPath == nullptr || !MoveFileText(GetPath(), newPath)) return false;
  SetPath(newPath);
  return true;
}

bool CDiskFile::MoveTo(const char* newPath) {
  Close();
  if (newPath == nullptr || !MoveFileReplacing(GetPath(), newPath)) return false;
  SetPath(newPath);
  return true;
}

bool CDiskFile::MoveToPath(const char* newPath, bool createFolder, bool clearReadOnly,
                           bool overwrite) {
  Close();
  return MoveFileWithOptions(GetPath(), newPath, "wb+", createFolder, clearReadOnly, overwrite);
}

bool CDiskFile::CopyTo(const char* newPath, bool createFolder, bool clearReadOnly,
                       bool overwrite, uint32_t folderMode) {
  Close();
  return CopyFileWithOptions(GetPath(), newPath, "wb+", createFolder, clearReadOnly, overwrite,
                             folderMode);
}

bool CDiskFile::SetReadOnly(bool on) { return SetFileReadOnly(GetPath(), on); }

bool CDiskFile::IsReadOnly() { return IsFileReadOnly(GetPath()); }

int32_t CDiskFile::CheckAccessible() {
  if (GetFile() != nullptr || GetPath() == nullptr) return kNotAccessibleWhileOpen;
  return FileAccessError(GetPath());
}

// The record belongs to this object: the pointer ends with the next refresh, SetPath or Release.
const FileStatus* CDiskFile::GetStat(bool refresh) {
  if (refresh) status.reset();
  if (status == nullptr) {
    FileStatus record;
    if (StatPathEx(GetPath(), &record) == 0) status.reset(new (std::nothrow) FileStatus(record));
  }
  return status.get();
}

const char* CDiskFile::GetExtension() {
  // Null is a valid answer, so a separate flag tells "no extension" from "not looked up yet".
  if (!extensionKnown) {
    extension = nullptr;
    const char* path = GetPath();
    if (path != nullptr) {
      // The last '.' counts only when no separator follows it.
      const char* dot = std::strrchr(path, '.');
      // In "/a.d/file" the last dot starts ".d/file", and the separator in it shows that the dot
      // belongs to a folder. "name." gives an empty string, not null.
      if (dot != nullptr && std::strpbrk(dot, "/\\") == nullptr) extension = dot + 1;
    }
    extensionKnown = true;
  }
  return extension;
}

bool CDiskFile::Truncate(int64_t length) { return SetOpenFileLength(GetFile(), length); }

bool CDiskFile::WriteZeros(int64_t n) {
  if (GetFile() == nullptr) return n == 0;
  char* block = TransferBuffer();
  if (block == nullptr) return false;
  // The buffer is shared with reads and may hold file bytes, so it is cleared; one piece is enough
  // because each Write below takes at most that much.
  std::memset(block, 0, kDiskFilePiece);
  bool complete = true;
  for (int64_t left = n; left > 0 && complete;) {
    int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, kDiskFilePiece));
    complete = Write(piece, block, false);
    left -= piece;
  }
  complete = Flush() && complete;
  return Seek(0, SEEK_SET) == 0 && complete;
}

int32_t CDiskFile::SetTime(TimeValue time) {
  // Bytes written out after the times were set would change the modified time again, so the stream
  // is closed first.
  Close();
  return SetFileTimes(GetPath(), time);
}
