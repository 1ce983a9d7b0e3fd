// CZipArchive over minizip: writing entries, reading and extracting them, and the
// self-extractor image.
#include "shared/base/archive/zip_archive.h"

#include <unzip.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/files/file_delete.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_conversions.h"
#include "shared/platform/file_system.h"

namespace {

// Pieces in which sources are copied into an archive and entries read out of one.
constexpr size_t kAddPieceSize = 262144;
// ReadOpenEntry keeps a buffer of this size on the stack, and the header promises a sink pieces no
// larger than this.
constexpr int32_t kReadPieceSize = 8192;
// GetComment's buffer is one byte larger than this, and a longer global comment is cut here.
constexpr int32_t kGlobalCommentMax = 4095;
// An entry made on a Unix host (the high byte of "version made by") carries its file
// type in the upper half of the external attributes.
constexpr uint32_t kHostUnix = 3;
// ReadOpenEntry's answer when the byte limit stopped it; callers report it as a short
// write.
constexpr int32_t kLimitReached = -100;
// ReadOpenEntry's answer when its sink stopped it.
constexpr int32_t kSinkStopped = -101;

// The header keeps both handles as void* so that its users need no minizip headers; the casts back
// are made here.
zipFile Writer(void* handle) { return static_cast<zipFile>(handle); }
unzFile Reader(void* handle) { return static_cast<unzFile>(handle); }

// The upper half of the attributes is a Unix mode only when the host byte says Unix, so the host
// is checked first. Attributes of 0120777 << 16, for example, shift back to 0120777, whose type
// bits mark a symbolic link.
bool IsLinkEntry(const unz_file_info64& info) {
  return (info.version >> 8) == kHostUnix &&
         ((info.external_fa >> 16) & kFileTypeMask) == kFileTypeSymlink;
}

// The entry's information and name (at most kZipEntryNameBufferSize - 1 bytes).
bool ReadEntryHeader(unzFile reader, unz_file_info64* info, char* name) {
  // minizip adds a terminator only when the name is shorter than the size it is given. Passing one
  // byte less over a zeroed buffer keeps the last byte 0, so a name of 259 bytes or more is cut to
  // 259 and still ends.
  memset(name, 0, kZipEntryNameBufferSize);
  return unzGetCurrentFileInfo64(reader, info, name, kZipEntryNameBufferSize - 1, nullptr, 0,
                                 nullptr, 0) == UNZ_OK;
}

}  // namespace

// The header only declares CCriticalSection, so the lock lives on the heap and is created and
// destroyed here, where the type is complete.
CZipArchive::CZipArchive() : lock(std::make_unique<CCriticalSection>()) {}

// The result of Close is lost here. A caller that must know whether a written archive was finished
// calls Close itself first.
CZipArchive::~CZipArchive() { Close(); }

int32_t CZipArchive::Open(const char* path, int32_t mode) {
  // An object that is already open keeps its archive: the new path and mode are ignored and the
  // answer is still done. Close must come before opening another archive.
  if (writer != nullptr) return kArchiveOk;
  if (reader == nullptr) {
    char native[kFsPathMax];
    // A path that cannot be converted answers with the code that fits the mode, as if the archive
    // itself could not be opened.
    if (FsNativePath(path, native) != FsError::kNone) {
      return mode == kZipOpenRead ? kArchiveCannotOpenForReading : kArchiveEntryFailed;
    }
    if (mode == kZipOpenRead) {
      reader = unzOpen64(native);
      if (reader == nullptr) return kArchiveCannotOpenForReading;
    } else if (mode == kZipOpenCreate || mode == kZipOpenAppend) {
      // Appending adds entries to the archive's own central directory.
      writer = zipOpen64(native, mode == kZipOpenAppend ? APPEND_STATUS_ADDINZIP
                                                        : APPEND_STATUS_CREATE);
    }
    // A comment left from an earlier archive must not end up in this one. SetComment therefore has
    // to come after Open, or its text is dropped here.
    comment.Empty();
  }
  // A failed zipOpen64 and an unknown mode both arrive here with two null handles.
  return (reader != nullptr || writer != nullptr) ? kArchiveOk : kArchiveEntryFailed;
}

int32_t CZipArchive::Close() {
  int32_t result = 1;
  if (writer != nullptr) {
    // An entry left open by BeginEntry is finished before the central directory is written. A
    // failure is only noted, because zipClose must still run to release the handle.
    if (entryOpen && CloseEntry() != kArchiveOk) result = 0;
    // An appended archive keeps its own comment unless a new one was set. Without its
    // central directory an archive cannot be read: a failure here is reported.
    if (zipClose(Writer(writer), comment.IsNotEmpty() ? comment.GetData() : nullptr) != ZIP_OK) {
      result = 0;
    }
    // The handle is gone after zipClose even when that failed, so it is cleared in either case and
    // the object can be opened again.
    writer = nullptr;
  }
  if (reader != nullptr) {
    unzClose(Reader(reader));
    reader = nullptr;
  }
  // Closing an object that is not open also answers 1.
  return result;
}

const char* CZipArchive::GetComment() {
  if (writer != nullptr) return comment.GetTextOrEmpty();
  if (reader == nullptr) return nullptr;
  char buffer[kGlobalCommentMax + 1];
  const int count = unzGetGlobalComment(Reader(reader), buffer, kGlobalCommentMax);
  // Zero means that the archive has no comment and a negative count is an error; both answer null.
  if (count <= 0) return nullptr;
  // The text is kept in the object and the caller gets a pointer into it, so the pointer should
  // not be used after the next GetComment, SetComment or Open.
  comment.SetBytes(count, buffer);
  return comment.GetData();
}

// The text is only held here; it reaches the archive when Close passes it to zipClose.
void CZipArchive::SetComment(const char* text) { comment.AssignCString(text); }

// Expects an open writer, which the callers check first. After success the entry has to be ended
// with CloseEntry; after failure nothing is open and CloseEntry must not be called.
int32_t CZipArchive::OpenEntry(const char* entryName, const char* entryComment, bool store,
                               int64_t modifiedTime, int64_t size) {
  if (entryName == nullptr) return kArchiveEntryFailed;
  entryInfo = EntryInfo();
  // DOS date-times are local and begin in 1980.
  const struct tm* local = LocalTimeOf(modifiedTime);
  // A time that cannot be converted or lies before 1980 becomes midnight on 1 January 1980. The
  // month stays 0 there because minizip, like struct tm, counts months from 0.
  if (local != nullptr && local->tm_year + 1900 >= 1980) {
    entryInfo.second = static_cast<uint32_t>(local->tm_sec);
    entryInfo.minute = static_cast<uint32_t>(local->tm_min);
    entryInfo.hour = static_cast<uint32_t>(local->tm_hour);
    entryInfo.day = static_cast<uint32_t>(local->tm_mday);
    entryInfo.month = static_cast<uint32_t>(local->tm_mon);
    entryInfo.year = static_cast<uint32_t>(local->tm_year + 1900);
  } else {
    entryInfo.day = 1;
    entryInfo.year = 1980;
  }
  zip_fileinfo info{};
  info.tmz_date.tm_sec = entryInfo.second;
  info.tmz_date.tm_min = entryInfo.minute;
  info.tmz_date.tm_hour = entryInfo.hour;
  info.tmz_date.tm_mday = entryInfo.day;
  info.tmz_date.tm_mon = entryInfo.month;
  info.tmz_date.tm_year = entryInfo.year;
  // In the 32-bit size fields 0xFFFFFFFF is reserved as the sign that the real size is in the
  // zip64 field. A size of 4294967294 thus still fits the plain form, while 4294967295 needs
  // zip64.
  const int zip64 = size >= 0xFFFFFFFFLL ? 1 : 0;
  const int result = zipOpenNewFileInZip64(
      Writer(writer), entryName, &info, nullptr, 0, nullptr, 0, entryComment,
      store ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, zip64);
  if (result != ZIP_OK) {
    entryInfo = EntryInfo();
    return kArchiveEntryFailed;
  }
  entryOpen = true;
  return kArchiveOk;
}

// The state is cleared before the outcome is known, so an entry whose close fails counts as ended
// and Close does not try to end it a second time.
int32_t CZipArchive::CloseEntry() {
  entryInfo = EntryInfo();
  entryOpen = false;
  // The close writes the entry's CRC and sizes; without them the entry is damaged.
  return zipCloseFileInZip(Writer(writer)) == ZIP_OK ? kArchiveOk : kArchiveShortWrite;
}

int32_t CZipArchive::AddFile(const char* entryName, const char* sourcePath,
                             const char* entryComment, bool store) {
  CSingleLock scope(lock.get(), 1);
  if (writer == nullptr) return kArchiveNotOpen;
  // The source is opened and checked before the entry is created, so a missing file or a folder
  // leaves no empty entry in the archive.
  FsScopedStream source(FsOpenStream(sourcePath, "rb"));
  FileStatus status;
  if (source == nullptr || FsStreamStatus(source.get(), &status) != FsError::kNone ||
      !IsRegularMode(status.mode)) {
    return kArchiveNoEntry;
  }
  // Time and size come from the open stream, not from the path, so they describe the very file
  // that is read below. The size decides on zip64.
  int32_t result = OpenEntry(entryName, entryComment, store, status.modifiedTime, status.size);
  if (result != kArchiveOk) return result;
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kAddPieceSize]);
  // The entry is already open by now, so even this failure runs on to CloseEntry instead of
  // returning.
  if (piece == nullptr) result = kArchiveShortWrite;
  while (result == kArchiveOk) {
    const size_t count = fread(piece.get(), 1, kAddPieceSize, source.get());
    if (count == 0) {
      // A count of 0 means either the end of the file or a read error; only ferror tells them
      // apart.
      if (ferror(source.get())) result = kArchiveShortWrite;
      break;
    }
    if (zipWriteInFileInZip(Writer(writer), piece.get(), static_cast<unsigned>(count)) < 0) {
      result = kArchiveShortWrite;
    }
  }
  // The entry is closed after a failure too, and the first failure is the one reported.
  const int32_t closed = CloseEntry();
  return result != kArchiveOk ? result : closed;
}

int32_t CZipArchive::AddData(const char* entryName, const CStr& data, const char* entryComment,
                             bool store) {
  CSingleLock scope(lock.get(), 1);
  if (writer == nullptr) return kArchiveNotOpen;
  // Data from memory has no file time, so the entry gets the current time.
  int32_t result = OpenEntry(entryName, entryComment, store, ReadSystemClock(), data.GetLength());
  if (result != kArchiveOk) return result;
  // Empty data skips the write but still makes an entry, which is how a folder entry such as
  // "dir/" can be added.
  if (data.GetLength() > 0 &&
      zipWriteInFileInZip(Writer(writer), data.GetData(),
                          static_cast<unsigned>(data.GetLength())) < 0) {
    result = kArchiveShortWrite;
  }
  const int32_t closed = CloseEntry();
  return result != kArchiveOk ? result : closed;
}

// The final length is not known yet, so 0 is passed and the entry gets the form without zip64.
// Unlike AddFile and AddData, the three piecewise calls take no lock.
int32_t CZipArchive::BeginEntry(const char* entryName) {
  if (writer == nullptr) return kArchiveNotOpen;
  return OpenEntry(entryName, nullptr, false, ReadSystemClock(), 0);
}

int32_t CZipArchive::WriteEntryData(const CStr& data) {
  if (writer == nullptr || !entryOpen) return kArchiveNotOpen;
  if (data.GetLength() <= 0) return kArchiveOk;
  return zipWriteInFileInZip(Writer(writer), data.GetData(),
                             static_cast<unsigned>(data.GetLength())) < 0
             ? kArchiveNotOpen
             : kArchiveOk;
}

int32_t CZipArchive::EndEntry() {
  if (writer == nullptr) return kArchiveNotOpen;
  // Ending when no entry is open counts as done, so a repeated call does no harm.
  if (!entryOpen) return kArchiveOk;
  return CloseEntry();
}

int32_t CZipArchive::ReadFirstEntry(CStr* out, char** nameOut) {
  if (reader == nullptr) return kArchiveNotOpen;
  if (unzGoToFirstFile(Reader(reader)) != UNZ_OK) return kArchiveNoEntry;
  return ReadCurrentEntry(out, nameOut);
}

int32_t CZipArchive::ReadNextEntry(CStr* out, char** nameOut) {
  if (reader == nullptr) return kArchiveNotOpen;
  // The end of the list and a failure to move on give the same answer. On success the reader stays
  // on the new entry, so the methods for the current entry can go over it again.
  if (unzGoToNextFile(Reader(reader)) != UNZ_OK) return kArchiveNoEntry;
  return ReadCurrentEntry(out, nameOut);
}

// Zero is a real limit that stops at the first byte; any negative value means none. Neither Open
// nor Close resets the remainder, so it carries over to the next archive.
void CZipArchive::SetExtractLimit(int64_t bytes) { limitLeft = bytes < 0 ? -1 : bytes; }

bool CZipArchive::WithinLimit(int64_t more) {
  if (limitLeft < 0) return true;
  // Comparing before subtracting keeps the remainder from dropping below 0, which would mean no
  // limit. With 8187 bytes left, a piece of 8192 is refused and the 8187 stay.
  if (more > limitLeft) return false;
  limitLeft -= more;
  return true;
}

// Expects the current entry to have been opened and closes it on every path. The count covers only
// bytes that the sink accepted.
int32_t CZipArchive::ReadOpenEntry(const PieceSink& sink, int64_t* count) {
  char piece[kReadPieceSize];
  *count = 0;
  int32_t result = kArchiveOk;
  for (;;) {
    const int got = unzReadCurrentFile(Reader(reader), piece, kReadPieceSize);
    if (got < 0) result = kArchiveEntryFailed;
    if (got <= 0) break;
    // The limit is charged before the sink sees the piece, so no byte beyond it gets out.
    if (!WithinLimit(got)) {
      result = kLimitReached;
      break;
    }
    if (!sink(piece, got)) {
      result = kSinkStopped;
      break;
    }
    *count += got;
  }
  // The CRC is checked once the whole entry has been read.
  if (unzCloseCurrentFile(Reader(reader)) == UNZ_CRCERROR && result == kArchiveOk) {
    result = kArchiveEntryFailed;
  }
  return result;
}

int32_t CZipArchive::ReadCurrentEntryPieces(const PieceSink& sink) {
  if (reader == nullptr) return kArchiveNotOpen;
  // Opening starts the entry from its beginning, so the same entry can be read repeatedly.
  if (unzOpenCurrentFile(Reader(reader)) != UNZ_OK) return kArchiveEntryFailed;
  int64_t count = 0;
  const int32_t result = ReadOpenEntry(sink, &count);
  // The two private codes must not reach callers; both become a short write.
  return result == kLimitReached || result == kSinkStopped ? kArchiveShortWrite : result;
}

bool CZipArchive::IsCurrentEntryEncrypted() {
  if (reader == nullptr) return false;
  unz_file_info64 info;
  char name[kZipEntryNameBufferSize];
  // Bit 0 of the general-purpose flags: the entry's data is encrypted.
  return ReadEntryHeader(Reader(reader), &info, name) && (info.flag & 1) != 0;
}

int32_t CZipArchive::ReadCurrentEntry(CStr* out, char** nameOut) {
  if (reader == nullptr) return kArchiveNotOpen;
  unz_file_info64 info;
  char name[kZipEntryNameBufferSize];
  if (!ReadEntryHeader(Reader(reader), &info, name)) return kArchiveEntryFailed;
  // The name is handed out before the data is touched, so the caller may get a buffer to free even
  // when the read then fails or finds an empty entry.
  if (nameOut != nullptr) {
    *nameOut = static_cast<char*>(malloc(kZipEntryNameBufferSize));
    if (*nameOut != nullptr) memcpy(*nameOut, name, kZipEntryNameBufferSize);
  }
  if (out == nullptr) return kArchiveOk;
  if (unzOpenCurrentFile(Reader(reader)) != UNZ_OK) return kArchiveEntryFailed;
  // The text is cleared only once the entry has been opened; after an earlier failure it keeps
  // what it held.
  out->Empty();
  int64_t count = 0;
  const int32_t result = ReadOpenEntry(
      [out](const char* bytes, int32_t length) {
        // A piece counts as taken only if the text grew by its full length.
        const int32_t before = out->GetLength();
        return out->AppendBytes(length, bytes) == before + length;
      },
      &count);
  if (result == kLimitReached) return kArchiveShortWrite;
  if (result == kSinkStopped) return kArchiveEntryFailed;  // the text cannot grow any further
  if (result != kArchiveOk) return result;
  // An empty entry shares its code with the end of the list. A caller that needs the difference
  // passes nameOut, which is filled only when there is an entry.
  return out->GetLength() == 0 ? kArchiveNoEntry : kArchiveOk;
}

int32_t CZipArchive::ExtractFirstEntry(const char* folder, const char* name, bool overwrite) {
  if (reader == nullptr) return kArchiveNotOpen;
  if (unzGoToFirstFile(Reader(reader)) != UNZ_OK) return kArchiveNoEntry;
  return ExtractCurrentEntry(folder, name, overwrite);
}

int32_t CZipArchive::ExtractNextEntry(const char* folder, const char* name, bool overwrite) {
  if (reader == nullptr) return kArchiveNotOpen;
  if (unzGoToNextFile(Reader(reader)) != UNZ_OK) return kArchiveNoEntry;
  return ExtractCurrentEntry(folder, name, overwrite);
}

int32_t CZipArchive::ExtractCurrentEntry(const char* folder, const char* name, bool overwrite) {
  if (reader == nullptr) return kArchiveNotOpen;
  unz_file_info64 info;
  char entryName[kZipEntryNameBufferSize];
  if (!ReadEntryHeader(Reader(reader), &info, entryName)) return kArchiveEntryFailed;
  // A link could point anywhere; it is passed over, never created.
  if (IsLinkEntry(info)) return kArchiveOk;
  // The entry is opened before the target, so one that cannot be opened creates no file.
  if (unzOpenCurrentFile(Reader(reader)) != UNZ_OK) return kArchiveEntryFailed;
  ExtractionTarget target;
  const int32_t opened =
      OpenExtractionTarget(folder, name != nullptr ? name : entryName, overwrite, &target);
  // Success without a descriptor means there is nothing to write, as for a folder entry.
  // ReadOpenEntry is not reached on this path, so the entry has to be closed here.
  if (opened != kArchiveOk || target.descriptor < 0) {
    unzCloseCurrentFile(Reader(reader));
    return opened;
  }
  int64_t count = 0;
  const int descriptor = target.descriptor;
  int32_t result = ReadOpenEntry(
      [descriptor](const char* bytes, int32_t length) {
        return FsWriteDescriptor(descriptor, bytes, static_cast<size_t>(length)) == length;
      },
      &count);
  if (result == kSinkStopped) result = kArchiveShortWrite;
  // The descriptor is closed before any return below and before the file is removed. A failed
  // close counts as a short write, since buffered data may not have reached the disk.
  const bool closed = FsCloseDescriptor(target.descriptor);
  if (result == kLimitReached) {
    // The partial file of an archive that inflates without end would only fill the disk.
    FsRemoveFile(target.path.GetTextOrEmpty());
    return kArchiveShortWrite;
  }
  if (result == kArchiveEntryFailed) return result;
  // Data that ends without an error can still differ in length from what the header states; that
  // too is a short write.
  if (!closed || count != static_cast<int64_t>(info.uncompressed_size)) return kArchiveShortWrite;
  return result;
}

int32_t CZipArchive::ExtractAll(const char* folder) {
  if (reader == nullptr) return kArchiveNotOpen;
  // The first result other than done ends the run, so a refused name stops it while a skipped link
  // does not. Running out of entries is the normal end.
  int32_t result = ExtractFirstEntry(folder, nullptr, true);
  while (result == kArchiveOk) result = ExtractNextEntry(folder, nullptr, true);
  return result == kArchiveNoEntry ? kArchiveOk : result;
}

int32_t CZipArchive::BuildSelfExtractor(const char* archivePath, char** outData,
                                        int64_t* outLength, bool deleteArchive, int32_t value,
                                        const char* extractorPath, const char* commandLine) {
  // The object must be closed and *outData null on entry, so that a buffer the caller still holds
  // is not overwritten.
  if (reader != nullptr || writer != nullptr || outData == nullptr || *outData != nullptr ||
      outLength == nullptr) {
    return kArchiveUnreadable;
  }
  char* archiveBytes = nullptr;
  const int32_t archiveLength = ReadFileData(archivePath, &archiveBytes, nullptr, nullptr, "rb");
  // Ownership is taken before the length is checked, so the buffer is freed on each return below.
  // A file of length 0 counts as unreadable.
  std::unique_ptr<char, decltype(&free)> archiveOwner(archiveBytes, &free);
  if (archiveLength <= 0) return kArchiveUnreadable;
  char* extractorBytes = nullptr;
  const int32_t extractorLength =
      ReadFileData(extractorPath, &extractorBytes, nullptr, nullptr, "rb");
  std::unique_ptr<char, decltype(&free)> extractorOwner(extractorBytes, &free);
  if (extractorLength <= 0) return kArchiveExtractorUnreadable;

  // The sum is made in 64 bits because two 32-bit lengths together can exceed the 32-bit range.
  const int64_t total = static_cast<int64_t>(extractorLength) + archiveLength + 4 +
                        kSelfExtractorCommandBlockSize;
  char* image = static_cast<char*>(malloc(static_cast<size_t>(total)));
  if (image == nullptr) return kArchiveUnreadable;
  char* cursor = image;
  memcpy(cursor, extractorBytes, static_cast<size_t>(extractorLength));
  cursor += extractorLength;
  memcpy(cursor, archiveBytes, static_cast<size_t>(archiveLength));
  cursor += archiveLength;
  const uint32_t bits = static_cast<uint32_t>(value);
  // The value is written lowest byte first whatever the host's byte order: 0x01020304 becomes 04
  // 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) *cursor++ = static_cast<char>((bits >> shift) & 0xFF);
  memset(cursor, 0, kSelfExtractorCommandBlockSize);
  if (commandLine != nullptr) {
    // At most 2047 bytes are copied into the zeroed block, so its last byte stays 0 and ends the
    // text.
    const size_t length = strnlen(commandLine, kSelfExtractorCommandBlockSize - 1);
    memcpy(cursor, commandLine, length);
  }
  // The archive is deleted only once the image is complete, so no failure above can lose it.
  if (deleteArchive) DeleteFileIfExists(archivePath);
  *outData = image;
  *outLength = total;
  return kArchiveOk;
}

int32_t CZipArchive::WriteSelfExtractor(const char* archivePath, const char* outputPath,
                                        bool deleteArchive, int32_t value,
                                        const char* extractorPath, const char* commandLine) {
  char* image = nullptr;
  int64_t length = 0;
  // Deletion is held back with false here, because the image exists only in memory until the
  // output file has been written.
  const int32_t built = BuildSelfExtractor(archivePath, &image, &length, false, value,
                                           extractorPath, commandLine);
  if (built != kArchiveOk) return built;
  std::unique_ptr<char, decltype(&free)> imageOwner(image, &free);
  // WriteFileData takes a 32-bit length, so a larger image is refused before the cast could cut
  // it.
  if (length > INT32_MAX ||
      WriteFileData(outputPath, static_cast<int32_t>(length), image, "wb", 1, 0) != length) {
    return kArchiveShortWrite;
  }
  if (deleteArchive) DeleteFileIfExists(archivePath);
  return kArchiveOk;
}
