// The file-system funnel over POSIX: every path is copied through FsNativePath into a
// bounded buffer before a system call sees it, and errno is mapped to FsError here only.
#include "shared/platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Wraps POSIX file calls so that callers pass paths in either separator style and get an FsError,
// a bool or -1 back. A path-taking call builds a NativePath on its own stack, returns early if
// that failed, and hands the converted text to the system; LastError then translates errno, so it
// must run before another call can overwrite it. Descriptor and stream functions work on handles
// the caller already owns. Folder listings come either whole and sorted from FsReadDirectory or in
// unsorted batches from FsDirectoryScan, which keeps its folder open between reads.
FsError ErrorFromErrno(int code) {
  switch (code) {
    // FsDirectoryScan::Read relies on this case: it clears errno before readdir, so a plain end of
    // folder becomes kNone.
    case 0:
      return FsError::kNone;
    case ENOENT:
      return FsError::kNotFound;
    case ENOTDIR:
      return FsError::kNotDirectory;
    case EACCES:
    case EPERM:
    case EROFS:
      return FsError::kAccessDenied;
    case EEXIST:
      return FsError::kExists;
    case EISDIR:
      return FsError::kIsDirectory;
    case ENOTEMPTY:
      return FsError::kNotEmpty;
    case EXDEV:
      return FsError::kCrossDevice;
    case ENAMETOOLONG:
      return FsError::kNameTooLong;
    case EBUSY:
    case ETXTBSY:
      return FsError::kBusy;
    case ENOSPC:
    case EDQUOT:
      return FsError::kNoSpace;
    case EINVAL:
      return FsError::kInvalid;
    // ELOOP ends up here, so a link refused through kFsOpenNoFollow is reported as kOther.
    default:
      return FsError::kOther;
  }
}

FsError LastError() { return ErrorFromErrno(errno); }

// A path after the funnel; `error` tells whether `text` may be used.
struct NativePath {
  // The initializer passes text while it is still uninitialized, which works because FsNativePath
  // only writes to it. The error must come from that call, as text is empty after a failure.
  explicit NativePath(const char* path) : error(FsNativePath(path, text)) {}
  bool ok() const { return error == FsError::kNone; }
  FsError error;
  char text[kFsPathMax];
};

// The C library sets errno for refused paths too, so callers that read errno see the
// reason whichever way the call failed.
void SetErrnoFor(FsError error) {
  if (error == FsError::kNameTooLong) {
    errno = ENAMETOOLONG;
  } else {
    // An empty or null path gives ENOENT, the same errno POSIX sets for an empty path.
    errno = error == FsError::kInvalid ? ENOENT : EINVAL;
  }
}

int64_t SecondsOf(const struct statx_timestamp& stamp) { return stamp.tv_sec; }

// An entry of an open folder, with its kind; a link is reported as a link.
FsDirectoryEntry EntryOf(DIR* directory, const struct dirent* item) {
  FsDirectoryEntry entry;
  entry.name = item->d_name;
  unsigned char type = item->d_type;
  // Some file systems do not fill in d_type, so the kind is then looked up by name relative to the
  // open folder. If that lookup fails, the entry stays listed with both flags false.
  if (type == DT_UNKNOWN) {
    struct stat record;
    if (fstatat(dirfd(directory), item->d_name, &record, AT_SYMLINK_NOFOLLOW) == 0) {
      // What is neither folder nor link counts as DT_REG here, since the entry only records those
      // two kinds.
      type = S_ISDIR(record.st_mode) ? DT_DIR : (S_ISLNK(record.st_mode) ? DT_LNK : DT_REG);
    }
  }
  entry.isDirectory = type == DT_DIR;
  entry.isSymlink = type == DT_LNK;
  return entry;
}

void FillStatus(const struct statx& record, FileStatus* status) {
  status->mode = record.stx_mode;
  status->size = static_cast<int64_t>(record.stx_size);
  status->accessTime = SecondsOf(record.stx_atime);
  status->modifiedTime = SecondsOf(record.stx_mtime);
  status->modifiedNanoseconds = static_cast<int32_t>(record.stx_mtime.tv_nsec);
  // The birth time is used only if the file system supplied it, as stx_mask tells. Otherwise the
  // time of the last status change takes its place, and that one moves with a later chmod or
  // rename.
  status->creationTime = (record.stx_mask & STATX_BTIME) != 0 ? SecondsOf(record.stx_btime)
                                                               : SecondsOf(record.stx_ctime);
  status->ownerId = record.stx_uid;
  // Major number in the upper 32 bits, minor in the lower: major 8, minor 1 gives 0x800000001. The
  // cast must precede the shift, because a 32-bit value cannot be shifted by 32.
  status->device = (static_cast<uint64_t>(record.stx_dev_major) << 32) | record.stx_dev_minor;
  status->inode = record.stx_ino;
}

// The one place that calls statx, for paths (AT_FDCWD) and for open streams (AT_EMPTY_PATH). A
// null status turns the call into a mere existence test.
FsError StatAt(int directory, const char* path, int flags, FileStatus* status) {
  struct statx record;
  if (statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME, &record) != 0) {
    return LastError();
  }
  if (status != nullptr) FillStatus(record, status);
  return FsError::kNone;
}

int OpenFlagsOf(uint32_t flags) {
  int result = O_CLOEXEC;
  // Requires the full kFsOpenReadWrite mask and is tested before kFsOpenWrite alone. Reading is
  // the default, so kFsOpenRead is never looked at.
  if ((flags & kFsOpenReadWrite) == kFsOpenReadWrite) {
    result |= O_RDWR;
  } else if ((flags & kFsOpenWrite) != 0) {
    result |= O_WRONLY;
  } else {
    result |= O_RDONLY;
  }
  if ((flags & kFsOpenCreate) != 0) result |= O_CREAT;
  if ((flags & kFsOpenExclusive) != 0) result |= O_EXCL;
  if ((flags & kFsOpenTruncate) != 0) result |= O_TRUNC;
  if ((flags & kFsOpenAppend) != 0) result |= O_APPEND;
  if ((flags & kFsOpenNoFollow) != 0) result |= O_NOFOLLOW;
  return result;
}

// The fopen mode text with 'e' (close-on-exec) added, so that files never leak into
// programs the system starts. Null for a text that is not a mode.
bool CloseOnExecMode(const char* modeText, char* buffer, size_t size) {
  if (modeText == nullptr) return false;
  size_t length = std::strlen(modeText);
  // Two extra bytes are needed, for the 'e' and the terminator: "wb+" has length 3 and takes 5.
  // With the 16-byte buffer of FsOpenStream, a mode of up to 14 characters fits.
  if (length == 0 || length + 2 > size) return false;
  std::memcpy(buffer, modeText, length);
  buffer[length] = 'e';
  buffer[length + 1] = 0;
  return true;
}

// Folds ASCII letters to upper case and leaves other bytes alone, so the result does not depend on
// the locale.
unsigned char NtfsFold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

}  // namespace

// Turns backslashes into slashes, so "logs\a.txt" becomes "logs/a.txt". The buffer must hold
// kFsPathMax bytes and must not be the path itself, because its first byte is cleared before the
// path is read. On failure it holds an empty string.
FsError FsNativePath(const char* path, char* buffer) {
  buffer[0] = 0;
  if (path == nullptr || *path == 0) return FsError::kInvalid;
  size_t i = 0;
  for (; path[i] != 0; ++i) {
    // Keeps one byte for the terminator: the longest accepted path has kFsPathMax - 1 bytes. A
    // longer one is refused, never cut short, since a truncated path could name another file.
    if (i + 1 >= kFsPathMax) {
      buffer[0] = 0;
      return FsError::kNameTooLong;
    }
    buffer[i] = path[i] == '\\' ? '/' : path[i];
  }
  buffer[i] = 0;
  return FsError::kNone;
}

// Follows links, so a dangling link gives kNotFound here while FsLinkStat describes the link
// itself.
FsError FsStat(const char* path, FileStatus* status) {
  NativePath native(path);
  if (!native.ok()) return native.error;
  return StatAt(AT_FDCWD, native.text, 0, status);
}

FsError FsLinkStat(const char* path, FileStatus* status) {
  NativePath native(path);
  if (!native.ok()) return native.error;
  return StatAt(AT_FDCWD, native.text, AT_SYMLINK_NOFOLLOW, status);
}

// True for a readable folder as well. The answer holds only for this moment, so a later open can
// still fail.
bool FsCanRead(const char* path) {
  NativePath native(path);
  return native.ok() && access(native.text, R_OK) == 0;
}

// Creates one level only; a missing parent gives kNotFound. The process umask can clear further
// bits from the permissions.
FsError FsMakeDirectory(const char* path, uint32_t permissions) {
  NativePath native(path);
  if (!native.ok()) return native.error;
  return mkdir(native.text, permissions & kPermissionMask) == 0 ? FsError::kNone : LastError();
}

FsError FsRemoveDirectory(const char* path) {
  NativePath native(path);
  if (!native.ok()) return native.error;
  return rmdir(native.text) == 0 ? FsError::kNone : LastError();
}

FsError FsRemoveFile(const char* path) {
  NativePath native(path);
  if (!native.ok()) return native.error;
  return unlink(native.text) == 0 ? FsError::kNone : LastError();
}

FsError FsRename(const char* from, const char* to, FsRenameMode mode) {
  NativePath source(from);
  if (!source.ok()) return source.error;
  NativePath target(to);
  if (!target.ok()) return target.error;
  // rename swaps the target in atomically: another process sees either the old file or the new
  // one.
  if (mode == FsRenameMode::kReplace) {
    return rename(source.text, target.text) == 0 ? FsError::kNone : LastError();
  }
  if (renameat2(AT_FDCWD, source.text, AT_FDCWD, target.text, RENAME_NOREPLACE) == 0) {
    return FsError::kNone;
  }
  // Only these two codes mean that the flag is not supported. Others, such as EEXIST for a taken
  // target, are the final answer.
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without RENAME_NOREPLACE: a hard link fails atomically when the target
  // exists; folders (which cannot be linked) get the check-then-rename fallback.
  struct stat record;
  // lstat, so that a link is moved as a link. It also reports a missing source before anything is
  // changed.
  if (lstat(source.text, &record) != 0) return LastError();
  if (!S_ISDIR(record.st_mode)) {
    if (link(source.text, target.text) == 0) {
      unlink(source.text);
      return FsError::kNone;
    }
    // EEXIST returns here as kExists. EPERM (a file system without hard links) and EMLINK (too
    // many links on the source) say nothing about the target, so they go on to the fallback.
    if (errno != EPERM && errno != EMLINK) return LastError();
  }
  if (lstat(target.text, &record) == 0) return FsError::kExists;
  return rename(source.text, target.text) == 0 ? FsError::kNone : LastError();
}

FsError FsChangePermissions(const char* path, uint32_t permissions) {
  NativePath native(path);
  if (!native.ok()) return native.error;
  return chmod(native.text, permissions & kPermissionMask) == 0 ? FsError::kNone : LastError();
}

// Takes whole seconds since 1970; the nanoseconds are set to zero by the initializer. Links are
// followed, so the target's times change.
FsError FsSetTimes(const char* path, int64_t accessTime, int64_t modifiedTime) {
  NativePath native(path);
  if (!native.ok()) return native.error;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifiedTime);
  return utimensat(AT_FDCWD, native.text, times, 0) == 0 ? FsError::kNone : LastError();
}

bool FsGetDiskSpace(const char* path, uint64_t* totalBytes, uint64_t* availableBytes,
                    uint64_t* freeBytes) {
  NativePath native(path);
  if (!native.ok()) return false;
  struct statvfs record;
  if (statvfs(native.text, &record) != 0) return false;
  // The block counts are in units of f_frsize; f_bsize stands in when that is zero. With 1000
  // blocks of 4096 bytes the total is 4096000. The counts are widened to 64 bits before they are
  // multiplied.
  const uint64_t unit = record.f_frsize != 0 ? record.f_frsize : record.f_bsize;
  if (totalBytes != nullptr) *totalBytes = static_cast<uint64_t>(record.f_blocks) * unit;
  // f_bavail is what ordinary users may still fill, while f_bfree below also counts blocks
  // reserved for privileged ones, so available can be less than free.
  if (availableBytes != nullptr) *availableBytes = static_cast<uint64_t>(record.f_bavail) * unit;
  if (freeBytes != nullptr) *freeBytes = static_cast<uint64_t>(record.f_bfree) * unit;
  return true;
}

bool FsGetCurrentDirectory(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  if (getcwd(buffer, size) == nullptr) {
    // getcwd leaves the buffer undefined on failure, for instance when size is too small, so it is
    // emptied.
    buffer[0] = 0;
    return false;
  }
  return true;
}

// The current directory belongs to the whole process: a change affects relative paths in other
// threads too.
bool FsSetCurrentDirectory(const char* path) {
  NativePath native(path);
  if (!native.ok()) return false;
  return chdir(native.text) == 0;
}

// Yields an absolute path without links or dot parts, which requires that the path exists. The
// buffer needs kFsPathMax bytes and must not be the input, because it is cleared first; it stays
// empty on failure.
bool FsResolvePath(const char* path, char* buffer) {
  buffer[0] = 0;
  NativePath native(path);
  if (!native.ok()) return false;
  char resolved[PATH_MAX];
  if (realpath(native.text, resolved) == nullptr) return false;
  size_t length = std::strlen(resolved);
  // realpath may produce up to PATH_MAX bytes, so the result is measured against the caller's
  // limit before the copy.
  if (length + 1 > kFsPathMax) return false;
  std::memcpy(buffer, resolved, length + 1);
  return true;
}

int FsOpenDescriptor(const char* path, uint32_t flags, uint32_t permissions, FsError* error) {
  NativePath native(path);
  if (!native.ok()) {
    if (error != nullptr) *error = native.error;
    return -1;
  }
  int descriptor;
  do {
    // The permissions matter only when the call creates a file, and the umask still applies to
    // them. A signal during a slow open leads to another try.
    descriptor = open(native.text, OpenFlagsOf(flags), permissions & kPermissionMask);
  } while (descriptor < 0 && errno == EINTR);
  if (error != nullptr) *error = descriptor < 0 ? LastError() : FsError::kNone;
  return descriptor;
}

// Returns 0 at the end of the file and may return fewer bytes than asked for, so a caller that
// needs a full block must loop as FsReadSmallFile does.
int64_t FsReadDescriptor(int descriptor, void* buffer, size_t count) {
  for (;;) {
    ssize_t got = read(descriptor, buffer, count);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

// Reads at the given offset without moving the descriptor's own position, so it does not disturb
// sequential reads.
int64_t FsReadDescriptorAt(int descriptor, void* buffer, size_t count, int64_t offset) {
  for (;;) {
    ssize_t got = pread(descriptor, buffer, count, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool FsReadSmallFile(const char* path, size_t maxBytes, std::string* text) {
  text->clear();
  const int descriptor = FsOpenDescriptor(path, kFsOpenRead | kFsOpenNoFollow, 0, nullptr);
  if (descriptor < 0) return false;
  char block[1024];
  int64_t got = 0;
  while ((got = FsReadDescriptor(descriptor, block, sizeof block)) > 0) {
    text->append(block, static_cast<size_t>(got));
    // The limit is checked after each block. With maxBytes 1000 and a 1500-byte file, the first
    // block brings 1024 bytes and the loop stops; a file of exactly 1000 bytes goes on to the read
    // that returns 0.
    if (text->size() > maxBytes) break;
  }
  FsCloseDescriptor(descriptor);
  // Only reaching the end of the file leaves got at 0. Too long a file leaves it positive and a
  // read error makes it -1; in both cases text may hold the part read so far.
  return got == 0;
}

// Continues after short writes until count bytes are out. An error after some progress returns the
// smaller number written, so callers must compare the result with count and not just test for -1.
int64_t FsWriteDescriptor(int descriptor, const void* buffer, size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  size_t written = 0;
  while (written < count) {
    ssize_t put = write(descriptor, bytes + written, count - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return written > 0 ? static_cast<int64_t>(written) : -1;
    }
    written += static_cast<size_t>(put);
  }
  return static_cast<int64_t>(written);
}

// Not retried on EINTR: Linux has already released the number by then, and a second close could
// hit a descriptor that another thread has just received.
bool FsCloseDescriptor(int descriptor) { return descriptor >= 0 && close(descriptor) == 0; }

// The copy shares the file position and any flock lock with the original, but has to be closed
// separately.
int FsDuplicateDescriptor(int descriptor) {
  return descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
}

bool FsSyncDescriptor(int descriptor) { return descriptor >= 0 && fsync(descriptor) == 0; }

FILE* FsOpenStream(const char* path, const char* modeText) {
  char mode[16];
  if (!CloseOnExecMode(modeText, mode, sizeof mode)) return nullptr;
  NativePath native(path);
  if (!native.ok()) {
    // Set by hand because no system call ran that could have left a reason in errno.
    SetErrnoFor(native.error);
    return nullptr;
  }
  return fopen(native.text, mode);
}

// Takes over the descriptor in either case: the stream owns it on success, and it is closed on
// failure, so the caller must not close it again. The mode passes through unchanged, as
// close-on-exec was decided when the descriptor was opened.
FILE* FsStreamFromDescriptor(int descriptor, const char* modeText) {
  if (descriptor < 0) return nullptr;
  FILE* stream = modeText != nullptr ? fdopen(descriptor, modeText) : nullptr;
  if (stream == nullptr) close(descriptor);
  return stream;
}

void FsStreamCloser::operator()(FILE* stream) const {
  if (stream != nullptr) fclose(stream);
}

bool FsCloseStream(FsScopedStream* stream) {
  if (stream == nullptr || *stream == nullptr) return true;
  // release comes first so that the smart pointer cannot close the stream a second time. The
  // result matters because fclose writes out buffered data and may only then meet a full disk.
  return fclose(stream->release()) == 0;
}

int64_t FsStreamTell(FILE* stream) {
  return stream != nullptr ? static_cast<int64_t>(ftello(stream)) : -1;
}

int FsStreamDescriptor(FILE* stream) { return stream != nullptr ? fileno(stream) : -1; }

bool FsStreamSeek(FILE* stream, int64_t offset, int origin) {
  return stream != nullptr && fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

FsError FsStreamStatus(FILE* stream, FileStatus* status) {
  if (stream == nullptr) return FsError::kInvalid;
  // The empty path with AT_EMPTY_PATH makes statx examine the descriptor itself, so a renamed or
  // deleted file still works. Bytes waiting in the stream's buffer are not yet part of the size.
  return StatAt(fileno(stream), "", AT_EMPTY_PATH, status);
}

bool FsStreamTruncate(FILE* stream, int64_t length) {
  // Flushed before the cut, since buffered bytes written afterwards could lengthen the file again.
  // The stream's position is not moved.
  if (stream == nullptr || length < 0 || fflush(stream) != 0) return false;
  return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

bool FsStreamSync(FILE* stream) {
  if (stream == nullptr || fflush(stream) != 0) return false;
  // fflush only hands the bytes to the kernel; fsync waits until they reach the disk. The order
  // cannot be swapped.
  return fsync(fileno(stream)) == 0;
}

bool FsStreamChangePermissions(FILE* stream, uint32_t permissions) {
  return stream != nullptr && fchmod(fileno(stream), permissions & kPermissionMask) == 0;
}

bool FsStreamSetTimes(FILE* stream, int64_t accessTime, int64_t modifiedTime) {
  // Pending data goes out first, because a later write would replace the modification time set
  // here.
  if (stream == nullptr || fflush(stream) != 0) return false;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifiedTime);
  return futimens(fileno(stream), times) == 0;
}

bool FsSyncDirectory(const char* path) {
  NativePath native(path);
  if (!native.ok()) return false;
  // O_DIRECTORY makes the call fail on anything but a folder. Read access is enough for fsync.
  int descriptor = open(native.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  bool synced = fsync(descriptor) == 0;
  close(descriptor);
  return synced;
}

FsError FsReadDirectory(const char* path, std::vector<FsDirectoryEntry>* entries) {
  if (entries == nullptr) return FsError::kInvalid;
  entries->clear();
  NativePath native(path);
  if (!native.ok()) return native.error;
  DIR* directory = opendir(native.text);
  if (directory == nullptr) return LastError();
  FsError result = FsError::kNone;
  try {
    std::vector<FsDirectoryEntry> names;
    bool sawDot = false;
    bool sawDotDot = false;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero before the call.
    errno = 0;
    while (struct dirent* item = readdir(directory)) {
      if (std::strcmp(item->d_name, ".") == 0) {
        sawDot = true;
        continue;
      }
      if (std::strcmp(item->d_name, "..") == 0) {
        sawDotDot = true;
        continue;
      }
      names.push_back(EntryOf(directory, item));
      // Cleared again because EntryOf or the vector's growth may have set errno although nothing
      // failed in readdir.
      errno = 0;
    }
    if (errno != 0) result = LastError();
    // Sorted apart from the dot entries, which are added afterwards so that they stay in front
    // whatever the other names are.
    std::sort(names.begin(), names.end(),
              [](const FsDirectoryEntry& a, const FsDirectoryEntry& b) {
                return FsCompareNamesNtfs(a.name.c_str(), b.name.c_str()) < 0;
              });
    // As FindFirstFile does, "." and ".." lead the listing.
    if (sawDot) entries->push_back(FsDirectoryEntry{".", true, false});
    if (sawDotDot) entries->push_back(FsDirectoryEntry{"..", true, false});
    entries->insert(entries->end(), std::make_move_iterator(names.begin()),
                    std::make_move_iterator(names.end()));
  } catch (const std::bad_alloc&) {
    entries->clear();
    result = FsError::kOther;
  }
  closedir(directory);
  // An error midway discards the names gathered so far: the caller gets a complete listing or an
  // empty one.
  if (result != FsError::kNone) entries->clear();
  return result;
}

FsDirectoryScan::~FsDirectoryScan() { Close(); }

void FsDirectoryScan::Close() {
  if (directory != nullptr) closedir(static_cast<DIR*>(directory));
  directory = nullptr;
}

// Ends a scan already under way, so one object can be used for several folders. The outcome is
// also kept in the error member, which Read updates later.
FsError FsDirectoryScan::Open(const char* path) {
  Close();
  NativePath native(path);
  if (!native.ok()) return error = native.error;
  directory = opendir(native.text);
  error = directory != nullptr ? FsError::kNone : LastError();
  return error;
}

// Appends up to most entries without clearing the vector. True means the batch is full and more
// may follow; false means the scan is over, and the vector may still have gained entries. The
// error member then tells a normal end (kNone) from a failure.
bool FsDirectoryScan::Read(size_t most, std::vector<FsDirectoryEntry>* entries) {
  if (directory == nullptr || entries == nullptr) return false;
  DIR* open = static_cast<DIR*>(directory);
  try {
    for (size_t added = 0; added < most;) {
      errno = 0;
      const struct dirent* item = readdir(open);
      if (item == nullptr) {
        // Saved before Close, because closedir may change errno.
        error = LastError();
        Close();
        return false;
      }
      // Skipped names do not count towards most, so a batch of 2 holds two real entries.
      if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
      entries->push_back(EntryOf(open, item));
      ++added;
    }
  } catch (const std::bad_alloc&) {
    error = FsError::kOther;
    Close();
    return false;
  }
  return true;
}

// Orders names without regard to ASCII case. Folding to upper case matters for characters between
// the two cases: "ab" sorts before "a_", as 'B' is 0x42 and '_' is 0x5F, whereas lower case would
// reverse them. Bytes are compared unsigned, so those from 0x80 up come after ASCII.
int FsCompareNamesNtfs(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  size_t i = 0;
  for (;; ++i) {
    unsigned char p = NtfsFold(x[i]);
    unsigned char q = NtfsFold(y[i]);
    if (p != q) return p < q ? -1 : 1;
    // Both names end here, so they are equal apart from case. A shorter name has already lost to
    // the longer one's next byte and sorted first.
    if (p == 0) break;
  }
  // Breaks ties by exact bytes, so "README" precedes "readme" and 0 means identical names. That
  // gives the sort in FsReadDirectory a fixed order.
  int exact = std::strcmp(a, b);
  return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

// The effective user id, which is the one given to files the process creates; FileLock compares it
// with a lock file's owner.
uint32_t FsCurrentUserId() { return static_cast<uint32_t>(geteuid()); }

const char* FsErrorText(FsError error) {
  switch (error) {
    case FsError::kNone: return "no error";
    case FsError::kNotFound: return "not found";
    case FsError::kNotDirectory: return "a part of the path is no folder";
    case FsError::kAccessDenied: return "access denied";
    case FsError::kExists: return "already exists";
    case FsError::kIsDirectory: return "is a folder";
    case FsError::kNotEmpty: return "folder not empty";
    case FsError::kCrossDevice: return "on another file system";
    case FsError::kNameTooLong: return "name too long";
    case FsError::kBusy: return "in use (a file system is mounted there, or it is busy)";
    case FsError::kNoSpace: return "no space left";
    case FsError::kInvalid: return "invalid";
    case FsError::kOther: break;
  }
  // Reached for kOther and for a value outside the enumeration, so the result is never null. The
  // texts are literals and must not be freed.
  return "failed";
}
