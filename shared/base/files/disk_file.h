// CDiskFile: a file on disk reached through a stdio stream, with a 64 KB transfer buffer,
// a status record made on demand, and the file operations of the system (read and write
// in pieces, lines, whole contents, copy, move, rename, read-only state, times).
//
// Interface: the virtual operations of CFileSystemItem, then Open, OpenPath, Close,
// Flush, GetSize, ReadLine, ReadAll, Seek, ReadInto, ReadAt, ReadBytes, Write,
// WriteStrAt, WriteText, WriteStr, Rename, MoveTo, MoveToPath, CopyTo, SetReadOnly,
// IsReadOnly (virtual, in that order); CheckAccessible, GetStat, GetExtension, Truncate,
// WriteZeros, SetTime.
//
// Open modes are the numbered codes of file_handles.h. Offsets and sizes are 64-bit;
// pieces moved in one call are at most 65,535 bytes. Strings returned as
// std::unique_ptr<CStr> belong to the caller.
//
// Reads and writes may be mixed: a read flushes pending writes first, and a write after a
// read repositions the stream, as the C library requires between the two.
#ifndef SHARED_BASE_FILES_DISK_FILE_H
#define SHARED_BASE_FILES_DISK_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "shared/base/files/file_handles.h"
#include "shared/base/files/file_system_item.h"
#include "shared/platform/file_system.h"

class CStr;

inline constexpr int32_t kDiskFileBufferSize = 65536;
inline constexpr int32_t kDiskFilePiece = 65535;

class CDiskFile : public CFileSystemItem {
 public:
  explicit CDiskFile(const char* path = nullptr);
  ~CDiskFile() override;

  void SetPath(const char* newPath) override;
  // GetFileModifiedTime of the path; the arguments are not used.
  TimeValue GetModifiedTime(bool withEntries, int32_t* count) override;
  // Closes the file; drops the status record and the extension.
  void Release() override;
  // Close, then DeleteFileSafely(path, viaTemporary).
  bool Delete(bool viaTemporary) override;
  bool Exists() override;

  // Close; opens the path with OpenFileByCode; false without a path.
  virtual bool Open(int32_t modeCode);
  // Close; the path becomes a copy of path; Open. False for a null path.
  virtual bool OpenPath(const char* newPath, int32_t modeCode);
  // fclose; true when it worked or nothing was open.
  virtual bool Close();
  // fflush when written since the last flush; true when nothing was pending.
  virtual bool Flush();
  // The held status record's size (even when the file grew since), else the open file's
  // size, else the size from a new status record.
  virtual int64_t GetSize();
  // line := the bytes up to CR, LF or CR LF (a lone CR ends a line too). True at a line
  // end (the line may be empty); false at the end of the file, with what was read
  // before it left in line, or without a file.
  virtual bool ReadLine(CStr& line);
  // Open: flush, then from the start. Not open: Open(modeCode). Every byte from there to
  // the end; null when no file could be opened or the content does not fit a string.
  virtual std::unique_ptr<CStr> ReadAll(int32_t modeCode);
  // Flushes first; the fseek result (0 on success); 0 when no file is open.
  virtual int32_t Seek(int64_t offset, int origin);
  // Appends up to n bytes to text; the bytes read. 0 without a file.
  virtual int32_t ReadInto(int32_t n, CStr& text);
  // Null without a file, for a negative offset, or when the seek fails; else ReadBytes.
  virtual std::unique_ptr<CStr> ReadAt(int64_t offset, int32_t n);
  // Null without a file; up to n bytes (none for a negative n).
  virtual std::unique_ptr<CStr> ReadBytes(int32_t n);
  // Writes in pieces, stopping at a failed piece; with flush, flushes. True when every
  // byte was written; without a file true only for nothing to write.
  virtual bool Write(int32_t length, const void* data, bool flush);
  // False without a file or for an offset of 0 or less; else seek there and WriteStr.
  virtual bool WriteStrAt(int64_t offset, const CStr& text, bool flush);
  virtual bool WriteText(const char* text, bool flush);
  virtual bool WriteStr(const CStr& text, bool flush);
  // Close; MoveFileText; on success the path becomes newPath.
  virtual bool Rename(const char* newPath);
  // Close; MoveFileReplacing; on success the path becomes newPath.
  virtual bool MoveTo(const char* newPath);
  // Close; MoveFileWithOptions; the object keeps its old path.
  virtual bool MoveToPath(const char* newPath, bool createFolder, bool clearReadOnly,
                          bool overwrite);
  // Close; CopyFileWithOptions.
  virtual bool CopyTo(const char* newPath, bool createFolder, bool clearReadOnly,
                      bool overwrite, uint32_t folderMode);
  virtual bool SetReadOnly(bool on);
  virtual bool IsReadOnly();

  // -4 while the file is open or without a path, else FileAccessError(path).
  int32_t CheckAccessible();
  // With refresh the held record is dropped; a new one is made when none is held.
  // Null when the path cannot be read.
  const FileStatus* GetStat(bool refresh);
  // The text behind the last '.' of the file name (not of a folder), or null.
  const char* GetExtension();
  // Sets the open file's length; -1 means the current position.
  bool Truncate(int64_t length);
  // Writes n zero bytes, flushes, seeks to the start; true when all were written.
  bool WriteZeros(int64_t n);
  // Close; SetFileTimes(path, time): 0 or -1.
  int32_t SetTime(TimeValue time);

  FILE* GetFile() const { return handle.GetFile(); }
  bool IsOpen() const { return handle.GetFile() != nullptr; }

 private:
  char* TransferBuffer();
  // Pending writes out before a read.
  void PrepareRead();
  // Reads up to n bytes into text in pieces; false when the string could not take them.
  bool ReadPieces(int64_t n, CStr& text, int32_t* bytesRead);

  CFileHandle handle;                        // the open file and its dirty flag
  std::unique_ptr<char[]> buffer;            // kDiskFileBufferSize bytes, made on first use
  std::unique_ptr<FileStatus> status;        // made on demand
  const char* extension = nullptr;           // points into the path, or null
  bool extensionKnown = false;
  bool lastWasWrite = false;
};

#endif  // SHARED_BASE_FILES_DISK_FILE_H
