// CRarArchive: RAR archives (RAR4 and RAR5) read through libarchive, behind the result
// codes of the RAR library the attachment checks were written against. The checks open
// an archive, ask for the name of its first entry and close it.
//
// Interface:
//   Open(path)                 0, or -4 (cannot be opened, no RAR archive), or the code
//                              of a library error;
//   GetCurrentName(name)       the next entry's name (the first after Open); -1 when
//                              nothing is open; the name stays empty at the end;
//   GetNextName()              -3: listing beyond the first entry is not offered;
//   Close()                    1 when the library closed the archive cleanly, else 0;
//   ReadHeader(header)         the next entry's header: 0, 10 at the end, 12 for a broken
//                              header, or a library error class; kRarEntryEncrypted in
//                              its flags for an encrypted entry;
//   ProcessFile(operation, folder, name, wideFolder, wideName)  skip (0), test (1) or
//                              extract (2) the entry whose header was read last;
//   RarResultToCode(exitCode)  the library's error classes as result codes;
//   TestRarArchives(folder)    self-test: every "*.rar" of the folder opened, its first
//                              name read, closed; answers the number that failed.
//
// RAR is read-only here: nothing free writes it. Names come as stored (their ANSI form
// when the archive holds them as Unicode).
//
// Security: extraction goes through OpenExtractionTarget (extraction_target.h), so names
// that would leave the target folder are refused and links are not created.
#ifndef SHARED_BASE_ARCHIVE_RAR_ARCHIVE_H
#define SHARED_BASE_ARCHIVE_RAR_ARCHIVE_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/strings/xstr.h"

struct archive;
struct archive_entry;

// The RAR library's error classes (its exit codes).
inline constexpr int32_t kRarSuccess = 0;
inline constexpr int32_t kRarWarning = 1;
inline constexpr int32_t kRarFatalError = 2;
inline constexpr int32_t kRarCrcError = 3;
inline constexpr int32_t kRarLockError = 4;
inline constexpr int32_t kRarWriteError = 5;
inline constexpr int32_t kRarOpenError = 6;
inline constexpr int32_t kRarMemoryError = 8;
inline constexpr int32_t kRarCreateError = 9;
// The library's open and header results.
inline constexpr int32_t kRarEndOfArchive = 10;
inline constexpr int32_t kRarBadData = 12;
inline constexpr int32_t kRarBadArchive = 13;
inline constexpr int32_t kRarCannotOpen = 15;
// Open modes and ProcessFile operations.
inline constexpr int32_t kRarOpenExtract = 1;
inline constexpr int32_t kRarSkip = 0;
inline constexpr int32_t kRarTest = 1;
inline constexpr int32_t kRarExtract = 2;

inline constexpr int32_t kRarNameMax = 1024;
// RarHeaderData flags: the entry's data is encrypted.
inline constexpr uint32_t kRarEntryEncrypted = 0x04;

int32_t RarResultToCode(int32_t exitCode);

// The open-data record: what was asked for and what the open found.
struct RarOpenRecord {
  const char* archiveName = nullptr;
  const char16_t* wideArchiveName = nullptr;
  int32_t openMode = 0;
  int32_t openResult = 0;
  char* commentBuffer = nullptr;
  int32_t commentBufferSize = 0;
  int32_t commentSize = 0;
  int32_t commentState = 0;
  uint32_t flags = 0;
};

// The header-data record of one entry.
struct RarHeaderData {
  char archiveName[kRarNameMax] = {};
  char16_t wideArchiveName[kRarNameMax] = {};
  char fileName[kRarNameMax] = {};
  char16_t wideFileName[kRarNameMax] = {};
  uint32_t flags = 0;
  uint32_t packSize = 0, packSizeHigh = 0;
  uint32_t unpackedSize = 0, unpackedSizeHigh = 0;
  uint32_t hostSystem = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;  // DOS date-time
  uint32_t unpackVersion = 0;
  uint32_t method = 0;
  uint32_t fileAttributes = 0;
  int32_t commentSize = 0;
  int32_t commentState = 0;
};

class CRarOpenData {
 public:
  CRarOpenData() = default;
  virtual ~CRarOpenData();
  CRarOpenData(const CRarOpenData&) = delete;
  CRarOpenData& operator=(const CRarOpenData&) = delete;

  RarOpenRecord record;
  // The archive's name as opened: record.archiveName points here, not at the caller's
  // text, which may be gone before the headers are read.
  std::string archiveName;
  struct archive* dataSet = nullptr;        // the library's reader; owned
  struct archive_entry* current = nullptr;  // the entry whose header was read last
};

class CRarArchive {
 public:
  CRarArchive() = default;
  virtual ~CRarArchive();
  CRarArchive(const CRarArchive&) = delete;
  CRarArchive& operator=(const CRarArchive&) = delete;

  int32_t Open(const char* path);
  int32_t GetCurrentName(CXStr& name);
  int32_t GetNextName() { return -3; }
  int32_t Close();
  int32_t ReadHeader(RarHeaderData* header);
  int32_t ProcessFile(int32_t operation, const char* folder, const char* name,
                      const char16_t* wideFolder, const char16_t* wideName);

 private:
  std::unique_ptr<CRarOpenData> openData;
};

// Folder null: "../../../TestData/formats/rar/".
int32_t TestRarArchives(const char* folder = nullptr);

#endif  // SHARED_BASE_ARCHIVE_RAR_ARCHIVE_H
