// CZipArchive: ZIP archives over minizip, behind the system's result codes. The binary
// store keeps attachment content as single-entry archives, the web interface builds
// downloads with several entries and a self-extracting program, and the attachment
// checks read the names of the entries.
//
// Interface:
//   Open(path, mode)       mode 0 read, 1 create, 2 append; Close(); GetComment();
//   SetComment(text)       the global comment Close writes into a new archive;
//   AddFile, AddData       one whole entry, deflated or stored;
//   BeginEntry, WriteEntryData, EndEntry  one deflated entry written piece by piece;
//   ReadFirstEntry, ReadNextEntry, ReadCurrentEntry  entry names and data into memory;
//   ReadCurrentEntryPieces(sink)  the current entry's data piece by piece;
//   IsCurrentEntryEncrypted()     whether the current entry's data is encrypted;
//   ExtractFirstEntry, ExtractNextEntry, ExtractCurrentEntry, ExtractAll  into a folder;
//   SetExtractLimit(bytes) the most bytes that reads and extractions may produce;
//   BuildSelfExtractor, WriteSelfExtractor  the image: extractor program, archive, a
//                          4-byte value and a 2048-byte command-line block.
// Result codes are those of extraction_target.h: 0 done, -1 not open in the needed
// direction, -2 no (further) entry or an empty one or a source that cannot be opened,
// -4 output cannot be created, -5 entry cannot be created/opened/read or archive cannot
// be opened for writing, -6 archive unreadable or object open (self-extractor), -7
// extractor unreadable, -8 short write (or the byte limit reached), -9 archive cannot be
// opened for reading, -10 target exists.
//
// Entry names keep their bytes; '\\' and '/' both separate folders in them.
//
// Security: extraction goes through OpenExtractionTarget (extraction_target.h): names
// that are absolute, carry a drive or hold "." or ".." parts are refused (-4), symbolic
// link entries are passed over, and nothing is written outside the target folder.
// Entries are read by their data, not by the sizes their headers claim, and a caller's
// byte limit stops archives that inflate without end; damaged data (a CRC that does not
// match) is reported (-5), never passed on as good. Source files are only read.
//
// An archive object is used by one thread at a time; AddFile and AddData take the
// object's own lock, as writers that share one object expect.
#ifndef SHARED_BASE_ARCHIVE_ZIP_ARCHIVE_H
#define SHARED_BASE_ARCHIVE_ZIP_ARCHIVE_H

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/base/archive/extraction_target.h"
#include "shared/base/strings/str.h"

class CCriticalSection;

// Open modes.
inline constexpr int32_t kZipOpenRead = 0;
inline constexpr int32_t kZipOpenCreate = 1;
inline constexpr int32_t kZipOpenAppend = 2;

// The name buffer ReadCurrentEntry hands out, terminator included.
inline constexpr int32_t kZipEntryNameBufferSize = 260;
// The command-line block of a self-extractor image.
inline constexpr int32_t kSelfExtractorCommandBlockSize = 2048;

class CZipArchive {
 public:
  CZipArchive();
  virtual ~CZipArchive();
  CZipArchive(const CZipArchive&) = delete;
  CZipArchive& operator=(const CZipArchive&) = delete;

  int32_t Open(const char* path, int32_t mode);
  // 1; 0 when a written archive could not be finished (its central directory or its
  // last entry not written). A new archive gets the comment as its global comment.
  int32_t Close();
  // Writing: the comment text; reading: the archive's global comment (at most 4095
  // bytes), null when it has none; closed: null.
  const char* GetComment();
  void SetComment(const char* text);

  int32_t AddFile(const char* entryName, const char* sourcePath, const char* entryComment,
                  bool store);
  int32_t AddData(const char* entryName, const CStr& data, const char* entryComment, bool store);
  int32_t BeginEntry(const char* entryName);
  int32_t WriteEntryData(const CStr& data);
  int32_t EndEntry();

  // nameOut (may be null) receives a new kZipEntryNameBufferSize-byte malloc'ed buffer
  // with the entry's name; the caller frees it. With out null only the name is read.
  int32_t ReadFirstEntry(CStr* out, char** nameOut);
  int32_t ReadNextEntry(CStr* out, char** nameOut);
  int32_t ReadCurrentEntry(CStr* out, char** nameOut);
  // The current entry's data handed to sink in pieces (of at most 8192 bytes) without
  // holding it whole; sink answers false to stop, which answers -8, as the byte limit
  // does. -5 when the entry cannot be opened or read or its CRC does not match.
  using PieceSink = std::function<bool(const char* bytes, int32_t length)>;
  int32_t ReadCurrentEntryPieces(const PieceSink& sink);
  bool IsCurrentEntryEncrypted();

  // folder null or empty: "./"; name null: the entry's own name.
  int32_t ExtractFirstEntry(const char* folder, const char* name, bool overwrite);
  int32_t ExtractNextEntry(const char* folder, const char* name, bool overwrite);
  int32_t ExtractCurrentEntry(const char* folder, const char* name, bool overwrite);
  int32_t ExtractAll(const char* folder);

  // The byte limit counts every byte that reads and extractions produce from the time
  // it is set; -1 (the default) means no limit.
  void SetExtractLimit(int64_t bytes);

  // outData receives a new malloc'ed image (the caller frees it), outLength its size.
  int32_t BuildSelfExtractor(const char* archivePath, char** outData, int64_t* outLength,
                             bool deleteArchive, int32_t value, const char* extractorPath,
                             const char* commandLine);
  int32_t WriteSelfExtractor(const char* archivePath, const char* outputPath,
                             bool deleteArchive, int32_t value, const char* extractorPath,
                             const char* commandLine);

  bool IsOpenForReading() const { return reader != nullptr; }
  bool IsOpenForWriting() const { return writer != nullptr; }

 private:
  // What the entry being written was opened with (minizip's zip_fileinfo); zero while
  // no entry is open.
  struct EntryInfo {
    uint32_t second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
    uint32_t dosDate = 0;
    uint32_t internalAttributes = 0, externalAttributes = 0;
  };

  int32_t OpenEntry(const char* entryName, const char* entryComment, bool store,
                    int64_t modifiedTime, int64_t size);
  int32_t CloseEntry();
  // Hands the open entry's data to sink, counting against the limit, and closes it.
  int32_t ReadOpenEntry(const PieceSink& sink, int64_t* count);
  bool WithinLimit(int64_t more);

  void* writer = nullptr;  // minizip zipFile while open for writing
  void* reader = nullptr;  // minizip unzFile while open for reading
  EntryInfo entryInfo;
  CStr comment;
  std::unique_ptr<CCriticalSection> lock;
  bool entryOpen = false;
  int64_t limitLeft = -1;  // bytes reads and extractions may still produce; -1 no limit
};

#endif  // SHARED_BASE_ARCHIVE_ZIP_ARCHIVE_H
