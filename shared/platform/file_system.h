// The one funnel through which the system reaches the file system, in place of the
// Windows file API (CreateFile, GetFileAttributes, FindFirstFile, MoveFileEx,
// GetDiskFreeSpaceEx, SetFileTime ...) and the C runtime's path functions.
//
// Interface:
//   FsNativePath            the funnel itself: a path with every '\\' turned into '/';
//   FsStat, FsLinkStat      status records (64-bit sizes and times; the creation time is
//                           the birth time where the file system keeps one);
//   FsCanRead               access for reading;
//   FsMakeDirectory, FsRemoveDirectory, FsRemoveFile, FsRename (replacing or not),
//   FsChangePermissions, FsSetTimes, FsGetDiskSpace, FsGetCurrentDirectory,
//   FsResolvePath           the path operations;
//   FsOpenDescriptor, FsReadDescriptor, FsWriteDescriptor, FsCloseDescriptor,
//   FsReadDescriptorAt, FsDuplicateDescriptor, FsSyncDescriptor,
//   FsOpenStream, FsStreamFromDescriptor  opening files (descriptors are close-on-exec);
//   FsReadSmallFile         a whole small file (a record, a pid file, a /proc entry),
//                           read without following a final symbolic link;
//   FsScopedStream, FsCloseStream  the owner of an open stream, which closes it when it
//                           goes, and the close whose result counts;
//   FsStreamTell, FsStreamDescriptor, FsStreamSeek, FsStreamStatus, FsStreamTruncate, FsStreamSync,
//   FsStreamChangePermissions, FsStreamSetTimes, FsSyncDirectory  open files, 64-bit;
//   FsReadDirectory         a whole folder, "." and ".." first, the rest sorted the way
//                           NTFS lists a folder (FsCompareNamesNtfs);
//   FsDirectoryScan         a folder read a few entries at a time, in the order the file
//                           system hands them out, for an answer that must not stop the
//                           main loop for a whole large folder and whose order no one
//                           relies on (a WebDAV listing);
//   FsCurrentUserId         the effective user, for ownership checks;
//   FsErrorText             a failure in words, for a log line or an answer.
//
// Every path passes through FsNativePath before it reaches the kernel, so '\\' and '/'
// are the same separator everywhere; a path longer than kFsPathMax answers
// FsError::kNameTooLong without a system call. Failures are FsError values (errno is
// mapped once, here); nothing throws.
//
// Security: names are handed to the kernel as their bytes (control bytes included); the
// funnel does not confine a path to any folder. Directory listings report a symbolic
// link as a link and never as the folder it points to, so walks built on them do not
// leave the tree they were asked to walk.
#ifndef SHARED_PLATFORM_FILE_SYSTEM_H
#define SHARED_PLATFORM_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The longest path the funnel passes on, terminator included (Linux PATH_MAX).
inline constexpr size_t kFsPathMax = 4096;

enum class FsError : int32_t {
  kNone = 0,
  kNotFound,       // ENOENT (Windows: file or path not found)
  kNotDirectory,   // ENOTDIR: a part of the path is a file
  kAccessDenied,   // EACCES, EPERM, EROFS
  kExists,         // EEXIST
  kIsDirectory,    // EISDIR
  kNotEmpty,       // ENOTEMPTY
  kCrossDevice,    // EXDEV: a rename cannot move between file systems
  kNameTooLong,    // ENAMETOOLONG, or longer than kFsPathMax
  kBusy,           // EBUSY, ETXTBSY
  kNoSpace,        // ENOSPC, EDQUOT
  kInvalid,        // EINVAL, a null or empty path
  kOther,
};

// File types and permission bits of FileStatus::mode: the same bit values as the C
// runtime's _stat (0x4000 folder, 0x8000 regular file) and POSIX.
inline constexpr uint32_t kFileTypeMask = 0xF000;
inline constexpr uint32_t kFileTypeDirectory = 0x4000;
inline constexpr uint32_t kFileTypeRegular = 0x8000;
inline constexpr uint32_t kFileTypeSymlink = 0xA000;
inline constexpr uint32_t kPermissionMask = 07777;
inline constexpr uint32_t kOwnerWrite = 0200;
inline constexpr uint32_t kAnyWrite = 0222;

struct FileStatus {
  uint32_t mode = 0;
  int64_t size = 0;
  int64_t accessTime = 0;    // seconds since 1970, UTC
  int64_t modifiedTime = 0;
  int32_t modifiedNanoseconds = 0;  // the fraction of modifiedTime's second
  int64_t creationTime = 0;  // birth time, else the last status change
  uint32_t ownerId = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

inline bool IsDirectoryMode(uint32_t mode) { return (mode & kFileTypeMask) == kFileTypeDirectory; }
inline bool IsRegularMode(uint32_t mode) { return (mode & kFileTypeMask) == kFileTypeRegular; }
inline bool IsSymlinkMode(uint32_t mode) { return (mode & kFileTypeMask) == kFileTypeSymlink; }

// Copies path into buffer (kFsPathMax bytes) with '\\' made '/'. kInvalid for a null or
// empty path, kNameTooLong when it does not fit.
FsError FsNativePath(const char* path, char* buffer);

FsError FsStat(const char* path, FileStatus* status);      // follows symbolic links
FsError FsLinkStat(const char* path, FileStatus* status);  // the link itself
bool FsCanRead(const char* path);

FsError FsMakeDirectory(const char* path, uint32_t permissions);
FsError FsRemoveDirectory(const char* path);
// Removes a file or a symbolic link; never a folder (kIsDirectory).
FsError FsRemoveFile(const char* path);

enum class FsRenameMode { kReplace, kNoReplace };
// rename(2); kNoReplace fails with kExists when the target exists (atomically where the
// file system supports it). kCrossDevice when the two lie on different file systems.
FsError FsRename(const char* from, const char* to, FsRenameMode mode);

FsError FsChangePermissions(const char* path, uint32_t permissions);
// Sets the last-access and last-write times (seconds since 1970) of an existing path.
FsError FsSetTimes(const char* path, int64_t accessTime, int64_t modifiedTime);
// Bytes of the file system that holds path: its size, what the caller may still use,
// and what is free in all.
bool FsGetDiskSpace(const char* path, uint64_t* totalBytes, uint64_t* availableBytes,
                    uint64_t* freeBytes);
// The current folder into buffer (size bytes); false when it does not fit.
bool FsGetCurrentDirectory(char* buffer, size_t size);
// Makes path the process's current folder; false when it is not a folder that can be
// entered.
bool FsSetCurrentDirectory(const char* path);
// The canonical absolute path (symbolic links, "." and ".." resolved) into buffer
// (kFsPathMax bytes); false when the path does not exist.
bool FsResolvePath(const char* path, char* buffer);

// Open flags of FsOpenDescriptor.
inline constexpr uint32_t kFsOpenRead = 0x01;
inline constexpr uint32_t kFsOpenWrite = 0x02;
inline constexpr uint32_t kFsOpenReadWrite = kFsOpenRead | kFsOpenWrite;
inline constexpr uint32_t kFsOpenCreate = 0x04;
inline constexpr uint32_t kFsOpenExclusive = 0x08;  // with create: fail when it exists
inline constexpr uint32_t kFsOpenTruncate = 0x10;
inline constexpr uint32_t kFsOpenAppend = 0x20;
inline constexpr uint32_t kFsOpenNoFollow = 0x40;   // fail on a symbolic link

// A descriptor (>= 0) or -1 with *error set (error may be null).
int FsOpenDescriptor(const char* path, uint32_t flags, uint32_t permissions, FsError* error);
// Bytes read or written (retried on interruption), -1 on failure.
int64_t FsReadDescriptor(int descriptor, void* buffer, size_t count);
int64_t FsWriteDescriptor(int descriptor, const void* buffer, size_t count);
// Bytes read at the offset without moving the descriptor's position, -1 on failure.
int64_t FsReadDescriptorAt(int descriptor, void* buffer, size_t count, int64_t offset);
bool FsCloseDescriptor(int descriptor);
// A second descriptor (close-on-exec) for the same open file, -1 on failure: it stays
// valid when the first is closed, and a rename of the file does not touch either.
int FsDuplicateDescriptor(int descriptor);
// Has the kernel write the open file's data and size to the disk.
bool FsSyncDescriptor(int descriptor);
// The whole file into *text; false when it cannot be opened or read, or holds more than
// maxBytes (*text then holds what was read). A final symbolic link is not followed.
bool FsReadSmallFile(const char* path, size_t maxBytes, std::string* text);

// fopen with the C runtime's mode text ("rb", "wb+", "ab" ...); null on failure.
FILE* FsOpenStream(const char* path, const char* modeText);
// A stream over an open descriptor; on failure the descriptor is closed and null answered.
FILE* FsStreamFromDescriptor(int descriptor, const char* modeText);

// Owns an open stream and closes it when the owner goes, whatever way a function
// leaves. A close that can lose written bytes goes through FsCloseStream instead, so
// its result is seen.
struct FsStreamCloser {
  void operator()(FILE* stream) const;
};
using FsScopedStream = std::unique_ptr<FILE, FsStreamCloser>;
// Closes the owned stream now; true when fclose succeeded or nothing was open.
bool FsCloseStream(FsScopedStream* stream);

int64_t FsStreamTell(FILE* stream);
// The descriptor under an open stream (for calls that take one, such as a file handed to
// a socket by the kernel); -1 for null.
int FsStreamDescriptor(FILE* stream);
// origin: SEEK_SET, SEEK_CUR or SEEK_END; false on failure.
bool FsStreamSeek(FILE* stream, int64_t offset, int origin);
FsError FsStreamStatus(FILE* stream, FileStatus* status);
// Flushes, then sets the file's length.
bool FsStreamTruncate(FILE* stream, int64_t length);
// Flushes the stream and has the kernel write the file to the disk.
bool FsStreamSync(FILE* stream);
bool FsStreamChangePermissions(FILE* stream, uint32_t permissions);
bool FsStreamSetTimes(FILE* stream, int64_t accessTime, int64_t modifiedTime);
// Has the kernel write a folder's entries (a rename into it) to the disk.
bool FsSyncDirectory(const char* path);

struct FsDirectoryEntry {
  std::string name;
  bool isDirectory = false;  // never set for a symbolic link
  bool isSymlink = false;
};

// Reads the whole folder: "." and ".." first, then every name in NTFS order. The entries
// are replaced; on failure they are left empty.
FsError FsReadDirectory(const char* path, std::vector<FsDirectoryEntry>* entries);
// NTFS order: byte by byte with ASCII letters upper-cased; names equal in that order
// fall back to their exact bytes, so the order is total. strcmp's sign convention.
int FsCompareNamesNtfs(const char* a, const char* b);

// Open(path) starts the scan (the folder stays open until the scan goes); Read(most,
// entries) appends up to `most` further entries, "." and ".." left out, and answers false
// once the folder is read to its end or reading failed (GetError tells which: kNone at
// the end).
class FsDirectoryScan {
 public:
  FsDirectoryScan() = default;
  ~FsDirectoryScan();
  FsDirectoryScan(const FsDirectoryScan&) = delete;
  FsDirectoryScan& operator=(const FsDirectoryScan&) = delete;

  FsError Open(const char* path);
  bool Read(size_t most, std::vector<FsDirectoryEntry>* entries);
  FsError GetError() const { return error; }

 private:
  void Close();

  void* directory = nullptr;  // the open DIR
  FsError error = FsError::kNone;
};

uint32_t FsCurrentUserId();
const char* FsErrorText(FsError error);

#endif  // SHARED_PLATFORM_FILE_SYSTEM_H
