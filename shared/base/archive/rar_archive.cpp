// CRarArchive over libarchive's RAR and RAR5 readers, with libarchive's failures sorted
// into the RAR library's error classes.
#include "shared/base/archive/rar_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/archive/extraction_target.h"
#include "shared/base/strings/wide_str.h"
#include "shared/base/time/time_conversions.h"
#include "shared/platform/cert_text.h"
#include "shared/platform/code_page.h"
#include "shared/platform/file_system.h"

namespace {

// Used both as libarchive's read block and as the buffer size of the copy loop in ProcessFile.
constexpr size_t kReadBlockSize = 65536;
constexpr const char* kDefaultTestFolder = "../../../TestData/formats/rar/";

// The error class of the reader's last failure.
int32_t ClassifyFailure(struct archive* reader) {
  const int error = archive_errno(reader);
  if (error == ENOMEM) return kRarMemoryError;
  const char* text = archive_error_string(reader);
  // The message text is what tells a checksum failure from other errors. The search is
  // case-sensitive, and a failure without a message counts as fatal.
  if (text != nullptr && strstr(text, "CRC") != nullptr) return kRarCrcError;
  return kRarFatalError;
}

// Packs local time as a DOS date-time, with years counted from 1980 and seconds halved. 2024-03-15
// 10:30:20 gives 44, 3, 15, 10, 30 and 10 in their bit fields, which is 0x586F53CA.
uint32_t DosDateTime(int64_t time) {
  const struct tm* local = LocalTimeOf(time);
  // Times the format cannot hold become 1 January 1980, 00:00. Month and day start at 1 in this
  // format, so a plain 0 would be no valid date.
  if (local == nullptr || local->tm_year + 1900 < 1980) return (1u << 16) | (1u << 21);
  return (static_cast<uint32_t>(local->tm_year + 1900 - 1980) << 25) |
         (static_cast<uint32_t>(local->tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local->tm_mday) << 16) |
         (static_cast<uint32_t>(local->tm_hour) << 11) |
         (static_cast<uint32_t>(local->tm_min) << 5) | (static_cast<uint32_t>(local->tm_sec) / 2);
}

// Both buffers must hold kRarNameMax elements. The narrow name is cut at 1023 bytes, and strncpy
// writes no terminator when the text fills the space, so it is set by hand. A failed conversion
// leaves the wide name empty but keeps the narrow one.
void CopyName(const char* text, char* narrow, char16_t* wide) {
  strncpy(narrow, text, kRarNameMax - 1);
  narrow[kRarNameMax - 1] = 0;
  wide[0] = 0;
  if (*narrow != 0 && AnsiToUtf16(narrow, -1, wide, kRarNameMax) == 0) wide[0] = 0;
}

// The entry's name in the ANSI code page: libarchive hands names out as UTF-8 where it
// knows their encoding, else as the bytes stored.
std::string EntryName(struct archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 != nullptr) {
    std::string ansi = CertTextFromUtf8(utf8, strlen(utf8));
    // An empty result from a non-empty name means the conversion gave nothing, so the stored bytes
    // are used instead.
    if (!ansi.empty() || *utf8 == 0) return ansi;
  }
  const char* raw = archive_entry_pathname(entry);
  return raw != nullptr ? raw : "";
}

}  // namespace

int32_t RarResultToCode(int32_t exitCode) {
  switch (exitCode) {
    case kRarSuccess:
      return 0;
    case kRarFatalError:
    case kRarWriteError:
      return -7;
    case kRarCrcError:
      return -9;
    case kRarOpenError:
    case kRarCreateError:
      return -5;
    case kRarMemoryError:
      return -10;
    // Classes without a case of their own, such as kRarWarning and kRarLockError, share -4 with an
    // archive that cannot be opened.
    default:
      return -4;
  }
}

CRarOpenData::~CRarOpenData() {
  // Freeing the reader also closes it if it is still open. The entry in current belongs to the
  // reader and must not be freed separately.
  if (dataSet != nullptr) archive_read_free(dataSet);
}

CRarArchive::~CRarArchive() { Close(); }

int32_t CRarArchive::Open(const char* path) {
  // Opening again drops the earlier archive first. After a failed open, openData remains but its
  // dataSet is null, which is why the other methods test both.
  Close();
  int32_t result = kArchiveCannotCreateOutput;  // -4: cannot be opened or no RAR archive
  openData = std::make_unique<CRarOpenData>();
  RarOpenRecord& record = openData->record;
  openData->archiveName = path != nullptr ? path : "";
  record.archiveName = openData->archiveName.c_str();
  record.openMode = kRarOpenExtract;
  record.openResult = 0;

  struct archive* reader = archive_read_new();
  if (reader == nullptr) return RarResultToCode(kRarMemoryError);
  // Only the two RAR formats are registered, so a ZIP file renamed to ".rar" fails to open.
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  char native[kFsPathMax];
  if (FsNativePath(path, native) != FsError::kNone || !FsCanRead(native)) {
    record.openResult = kRarCannotOpen;
  } else if (archive_read_open_filename(reader, native, kReadBlockSize) != ARCHIVE_OK) {
    // The file opened but no RAR reader recognised it (or it ended at once).
    record.openResult = kRarBadArchive;
    if (archive_errno(reader) == ENOMEM) result = RarResultToCode(kRarMemoryError);
  }
  if (record.openResult != 0) {
    // The reader passes to openData only on success, so until then it has to be freed here.
    archive_read_free(reader);
    return result;
  }
  openData->dataSet = reader;
  return 0;
}

// Moves the reader to the next entry and makes it the one ProcessFile will work on. The caller's
// header is written only when the result is 0.
int32_t CRarArchive::ReadHeader(RarHeaderData* header) {
  if (openData == nullptr || openData->dataSet == nullptr) return kRarEndOfArchive;
  struct archive* reader = openData->dataSet;
  struct archive_entry* entry = nullptr;
  const int status = archive_read_next_header(reader, &entry);
  if (status == ARCHIVE_EOF) return kRarEndOfArchive;
  // A warning still comes with a usable entry, so it is treated as success.
  if ((status != ARCHIVE_OK && status != ARCHIVE_WARN) || entry == nullptr) {
    // With no current entry, a ProcessFile after a broken header answers -7 instead of reading
    // data.
    openData->current = nullptr;
    return archive_errno(reader) == ENOMEM ? RarResultToCode(kRarMemoryError) : kRarBadData;
  }
  openData->current = entry;
  *header = RarHeaderData();
  CopyName(openData->record.archiveName != nullptr ? openData->record.archiveName : "",
           header->archiveName, header->wideArchiveName);
  CopyName(EntryName(entry).c_str(), header->fileName, header->wideFileName);
  const uint64_t size = static_cast<uint64_t>(archive_entry_size(entry));
  // The 64-bit size is split in two halves: 5 GiB (0x140000000) gives 0x40000000 here and 1 in
  // unpackedSizeHigh.
  header->unpackedSize = static_cast<uint32_t>(size);
  header->unpackedSizeHigh = static_cast<uint32_t>(size >> 32);
  header->fileTime = DosDateTime(archive_entry_mtime(entry));
  header->fileAttributes = static_cast<uint32_t>(archive_entry_mode(entry));
  if (archive_entry_is_encrypted(entry)) header->flags |= kRarEntryEncrypted;
  return 0;
}

int32_t CRarArchive::GetCurrentName(CXStr& name) {
  if (openData == nullptr || openData->dataSet == nullptr) return -1;
  name.Empty();
  RarHeaderData header;
  // This consumes a header, so a second call names the following entry. The end of the archive and
  // a broken header both show as an empty name with result 0.
  if (ReadHeader(&header) == 0) name.SetText(header.fileName);
  return 0;
}

// Needs a header read before it, and each header allows one call; a second one answers -7. Any
// operation other than skip and extract runs as a test.
int32_t CRarArchive::ProcessFile(int32_t operation, const char* folder, const char* name,
                                 const char16_t* wideFolder, const char16_t* wideName) {
  if (openData == nullptr || openData->dataSet == nullptr || openData->current == nullptr) {
    return RarResultToCode(kRarFatalError);
  }
  struct archive* reader = openData->dataSet;
  struct archive_entry* entry = openData->current;
  openData->current = nullptr;  // the data of an entry is read once
  if (operation == kRarSkip) {
    return archive_read_data_skip(reader) == ARCHIVE_OK
               ? 0
               : RarResultToCode(ClassifyFailure(reader));
  }
  ExtractionTarget target;
  if (operation == kRarExtract) {
    // A link would point anywhere; it is passed over, never created.
    if (archive_entry_filetype(entry) == kFileTypeSymlink ||
        archive_entry_hardlink(entry) != nullptr) {
      return archive_read_data_skip(reader) == ARCHIVE_OK ? 0 : RarResultToCode(kRarFatalError);
    }
    CWideStr wideFolderText(wideFolder);
    CWideStr wideNameText(wideName);
    // The wide forms count only where the narrow argument is null.
    if (folder == nullptr && wideFolder != nullptr) folder = wideFolderText.ToMultiByte();
    if (name == nullptr && wideName != nullptr) name = wideNameText.ToMultiByte();
    const std::string entryName = EntryName(entry);
    // Overwrite is on, so an existing file is truncated. Without a name from the caller, the
    // entry's own name is used.
    const int32_t opened =
        OpenExtractionTarget(folder, name != nullptr ? name : entryName.c_str(), true, &target);
    if (opened != kArchiveOk) {
      // The result of the skip is dropped, because the caller needs the reason the target was
      // refused.
      archive_read_data_skip(reader);
      return opened;
    }
  }
  std::vector<char> block(kReadBlockSize);
  int32_t result = 0;
  // For a test or a folder entry the descriptor is -1, so the same loop decodes the data and
  // reports read errors but writes nothing.
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, block.data(), block.size());
    if (got < 0) {
      result = RarResultToCode(ClassifyFailure(reader));
      break;
    }
    if (got == 0) break;
    if (target.descriptor >= 0 &&
        FsWriteDescriptor(target.descriptor, block.data(), static_cast<size_t>(got)) != got) {
      result = RarResultToCode(kRarWriteError);
      break;
    }
  }
  // Closing can reveal a write error that came late, so its result counts, but it does not replace
  // an earlier error. The close must stand before the test of result, or the descriptor would stay
  // open after a failed read or write.
  if (target.descriptor >= 0 && !FsCloseDescriptor(target.descriptor) && result == 0) {
    result = RarResultToCode(kRarWriteError);
  }
  return result;
}

int32_t CRarArchive::Close() {
  if (openData == nullptr) return 0;
  int32_t closed = 0;
  if (openData->dataSet != nullptr) {
    // Closed explicitly, because the destructor that reset() runs frees the reader without
    // reporting a result.
    closed = archive_read_close(openData->dataSet) == ARCHIVE_OK ? 1 : 0;
  }
  openData.reset();
  return closed;
}

int32_t TestRarArchives(const char* folder) {
  CXStr base(folder != nullptr ? folder : kDefaultTestFolder);
  base.EnsureTrailingBackslash();
  std::vector<FsDirectoryEntry> entries;
  if (FsReadDirectory(base.GetTextOrEmpty(), &entries) != FsError::kNone) return -1;
  int32_t failed = 0;
  for (const FsDirectoryEntry& entry : entries) {
    const size_t length = entry.name.size();
    // The length test comes first because length - 4 would wrap around for shorter names. The
    // suffix match is case-sensitive, so ".RAR" files are passed over.
    if (entry.isDirectory || length < 4 || entry.name.compare(length - 4, 4, ".rar") != 0) {
      continue;
    }
    CXStr path(base);
    path.Append(entry.name.c_str());
    CRarArchive archive;
    CXStr name;
    // The tests stop at the first failure, so an archive counts once. One that opens but has no
    // first name counts as failed too.
    if (archive.Open(path.GetTextOrEmpty()) != 0 || archive.GetCurrentName(name) != 0 ||
        name.GetLength() == 0) {
      ++failed;
    }
    archive.Close();
  }
  return failed;
}
