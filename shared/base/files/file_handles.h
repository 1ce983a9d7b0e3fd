// The numbered open modes and the two light file handles built on them.
//
// Interface:
//   GetFileOpenMode(code)          the row of the table below, or null for a bad code;
//   OpenFileByCode(path, code)     a stdio stream opened by the code's mode text;
//   CRawFile                       a descriptor opened by the code's low-level flags:
//                                  Open, OpenByModeText, Read, Write, Close;
//   CFileHandle                    a stdio stream with a dirty flag: Open, OpenByCode,
//                                  Close (the record engine, the disk file and the file
//                                  stream embed it).
//
//   code  mode text  low-level flags                          new-file permission
//   0     "rb"       read only                                -
//   1     "rb+"      read/write                               -
//   2     "rb+"      read/write, created when missing         0600
//   3     "wb+"      write only, created when missing, never  0600
//                    truncated
//   4     "ab"       write only, append, created when missing 0600
//
// Code 2 through OpenFileByCode opens the file read/write and creates it when it is
// missing, in one call: an existing file is never truncated, even when it appears at
// the same moment. Code 3 through OpenFileByCode is fopen's "wb+", which truncates.
#ifndef SHARED_BASE_FILES_FILE_HANDLES_H
#define SHARED_BASE_FILES_FILE_HANDLES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shared/platform/file_system.h"

struct FileOpenMode {
  const char* modeText;
  uint32_t openFlags;    // kFsOpen* flags of shared/platform/file_system.h
  uint32_t permissions;  // for a file the low-level open creates
};

inline constexpr int32_t kFileOpenModeCount = 5;

const FileOpenMode* GetFileOpenMode(int32_t code);

// Null for a null path, a bad code, or when the file cannot be opened.
FILE* OpenFileByCode(const char* path, int32_t code);

class CRawFile {
 public:
  CRawFile() = default;
  ~CRawFile();
  CRawFile(const CRawFile&) = delete;
  CRawFile& operator=(const CRawFile&) = delete;

  // Closes a file already open, then opens with the code's low-level flags.
  bool Open(const char* path, int32_t code);
  // The first code whose mode text equals modeText ("rb+" is code 1, "wb+" code 3); any
  // other text means code 1.
  bool OpenByModeText(const char* path, const char* modeText);
  // Reads size x count bytes; answers the bytes read divided by size.
  size_t Read(void* buffer, size_t size, size_t count);
  // Writes size x count bytes; answers the bytes written divided by size.
  size_t Write(const void* buffer, size_t size, size_t count);
  bool Close();
  bool IsOpen() const { return descriptor >= 0; }

 private:
  int32_t descriptor = -1;
};

class CFileHandle {
 public:
  CFileHandle() = default;
  ~CFileHandle();
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  // Each closes a file already open first; dirty := false.
  bool Open(const char* path, const char* modeText);
  bool OpenByCode(const char* path, int32_t code);
  // fclose; true when it succeeded or nothing was open.
  bool Close();

  FILE* GetFile() const { return file.get(); }
  bool IsDirty() const { return dirty; }
  void SetDirty(bool value) { dirty = value; }

 private:
  FsScopedStream file;
  bool dirty = false;  // written since the last flush
};

#endif  // SHARED_BASE_FILES_FILE_HANDLES_H
