// Questions about files and folders: existence, kind, size, times, the read-only
// attribute, whether a file can be opened, and the space left on a disk.
//
// Interface:
//   FileExists, IsPathReadable, IsDirectoryPath, IsRegularFile    predicates;
//   GetFileSize(path), GetOpenFileSize(stream)                      64-bit sizes, 0 on
//                                                                   failure;
//   StatPath, StatPathEx, StatWithFileTimes(path, &record)          0, or -1 on failure;
//   GetFileModifiedTime, GetPathModifiedTime, GetPathCreatedTime    times, 0 on failure;
//   GetFileWriteTimeByFind(path, &time)                             the last-write time;
//   IsUtcTimeFileSystem(path)                                       true: Linux file
//                                                                   systems keep UTC;
//   IsFileReadOnly, SetFileReadOnly                                 the read-only state;
//   FileAccessError(path)                                           0 or an error code;
//   GetDiskSpaceKB(folder, &total, &used, &free)                    kilobytes, 64-bit.
//
// The status record is FileStatus of shared/platform/file_system.h: mode (0x4000 folder,
// 0x8000 regular file), a 64-bit size, and the last-access, last-write and creation
// times in 64-bit seconds since 1970 (the creation time is the birth time where the file
// system records one, else the last status change). Sizes and times are never cut to 32
// bits.
//
// A file is read-only when its owner may not write it (the stand-in for the Windows
// attribute); setting it clears every write permission, clearing it gives the owner
// write permission back.
#ifndef SHARED_BASE_FILES_FILE_QUERIES_H
#define SHARED_BASE_FILES_FILE_QUERIES_H

#include <cstdint>
#include <cstdio>

#include "shared/base/time/time_value.h"
#include "shared/platform/file_system.h"

// FileAccessError's codes.
inline constexpr int32_t kFileAccessOk = 0;
inline constexpr int32_t kFileAccessOther = -1;
inline constexpr int32_t kFileAccessNotFound = -2;
// No counterpart on Linux, where files are not locked against opening; kept so that
// callers can name it.
inline constexpr int32_t kFileAccessSharingViolation = -14;
inline constexpr int32_t kFileAccessDenied = -16;

// True when the path is not empty and names something (a folder counts).
bool FileExists(const char* path);
bool IsPathReadable(const char* path);
bool IsDirectoryPath(const char* path);
bool IsRegularFile(const char* path);

int64_t GetFileSize(const char* path);
// Remembers the position, seeks to the end, reads the position, seeks back; 0 for null.
int64_t GetOpenFileSize(FILE* stream);

// -1 for an empty path; one trailing separator is removed (not from the root), then
// StatPathEx.
int32_t StatPath(const char* path, FileStatus* record);
int32_t StatPathEx(const char* path, FileStatus* record);
// As StatPathEx; a time before 1970 reads -1.
int32_t StatWithFileTimes(const char* path, FileStatus* record);

TimeValue GetFileModifiedTime(const char* path);
TimeValue GetPathModifiedTime(const char* path);
TimeValue GetPathCreatedTime(const char* path);
bool GetFileWriteTimeByFind(const char* path, TimeValue* time);
bool IsUtcTimeFileSystem(const char* path);

bool IsFileReadOnly(const char* path);
bool SetFileReadOnly(const char* path, bool on);

// Opens the file for reading and closes it at once: 0 when that works; -2 when it does
// not exist, -16 when access is denied, -1 for anything else.
int32_t FileAccessError(const char* path);

// total = size / 1024, free = bytes the caller may still use / 1024, used = total minus
// (all free bytes / 1024). False (outputs untouched) when the folder cannot be asked.
bool GetDiskSpaceKB(const char* folder, int64_t* totalKB, int64_t* usedKB, int64_t* freeKB);

#endif  // SHARED_BASE_FILES_FILE_QUERIES_H
