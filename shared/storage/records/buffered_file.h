// CBufferedFile: one data file of an entry store, addressed by block, with a 64 KiB
// write buffer so that records stored at consecutive positions reach the disk in one
// stream of writes without seeks.
//
// Interface: Write, Read, ReadBlock (read-ahead into the buffer), FlushBuffer/Flush,
// SeekBlock, SeekBlockIfNeeded, Create (creates and pre-sizes a missing file once),
// Open, Close, SetPath, ReadString32, ReadString16; the little-endian field helpers
// WriteU16/32/64 and ReadU16/32/64; BytesLeft, the bytes from the read position to the
// end of the file, against which readers check a stored length before allocating it.
//
// Position p (counted from 1 across a store) lies at byte ((p - 1) mod blocksPerFile) x
// blockSize of its file. Invariant: `offset` is the file position at which the first
// buffered byte will be written, so `offset + buffered` is where the next Write lands;
// after a failed flush the position is unknown (offset -1) and the next seek re-sets it.
#ifndef SHARED_STORAGE_RECORDS_BUFFERED_FILE_H
#define SHARED_STORAGE_RECORDS_BUFFERED_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "shared/platform/file_system.h"

inline constexpr int32_t kBufferedFileBufferSize = 0x10000;
inline constexpr uint32_t kBufferedFileDefaultPresize = 0x4000;

// Results of Create.
inline constexpr int32_t kCreateNotCreated = -7;
inline constexpr int32_t kCreateNotSized = -12;

class CBufferedFile {
 public:
  CBufferedFile(const char* path, uint32_t blockSize, uint32_t blocksPerFile);
  virtual ~CBufferedFile();
  CBufferedFile(const CBufferedFile&) = delete;
  CBufferedFile& operator=(const CBufferedFile&) = delete;

  // Items written; data that does not fit the buffer's free part goes straight to the
  // file after the buffer. 0 when a flush before it failed.
  size_t Write(const void* source, size_t itemSize, size_t count);
  // Flushes first; whole items read.
  size_t Read(void* target, size_t itemSize, size_t count);
  // n = 0 answers the buffer untouched; otherwise flushes, grows the buffer to n bytes
  // when smaller, reads up to the buffer's capacity and sets n to the bytes read.
  uint8_t* ReadBlock(int32_t& n);
  // Writes the buffered bytes. False when they could not all be written: they are then
  // dropped and the write position forgotten, so the caller must rewrite what it lost.
  bool FlushBuffer();
  bool Flush() { return FlushBuffer(); }
  // Whether a write, flush or close lost bytes since the last call; clears the mark.
  bool TakeWriteFailure();
  bool SeekBlock(uint64_t position);
  bool SeekBlockIfNeeded(uint64_t position);
  // 0, kCreateNotCreated or kCreateNotSized; runs once per object.
  int32_t Create();
  // "rb", "rb+" or "wb+" (write only, created when missing, never truncated).
  bool Open(const char* modeText);
  bool IsOpen() const { return stream != nullptr; }
  // Flushes, closes and frees the buffer; false when the flush or the close lost bytes.
  bool Close();
  void SetPath(const char* newPath);
  const char* GetPath() const { return hasPath ? path.c_str() : nullptr; }
  void SetPresizeLimit(uint32_t bytes) { presizeLimit = bytes; }
  uint32_t ReadString32(char** text);
  uint16_t ReadString16(char** text);

  bool WriteU16(uint16_t value);
  bool WriteU32(uint32_t value);
  bool WriteU64(uint64_t value);
  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  bool ReadU64(uint64_t& value);
  // Bytes between the read position and the end of the file (0 when closed).
  int64_t BytesLeft();

  // Bytes held in memory: the object, its path and its buffer.
  int64_t GetMemoryUsage() const {
    return static_cast<int64_t>(sizeof(*this) + path.capacity()) + bufferCapacity;
  }

  int64_t GetOffset() const { return offset; }
  int32_t GetBuffered() const { return buffered; }
  // Seeks made so far (for the tests of the write-through path).
  int64_t GetSeekCount() const { return seekCount; }
  int64_t BlockOffset(uint64_t position) const;

 private:
  bool EnsureBuffer(int32_t size);
  bool WriteRaw(const void* source, size_t bytes);
  bool SeekTo(int64_t fileOffset);
  uint32_t ReadCounted(uint32_t length, char** text);

  bool createDone = false;
  std::string path;
  bool hasPath = false;
  uint32_t blockSize;
  uint32_t blocksPerFile;
  uint32_t presizeLimit = kBufferedFileDefaultPresize;
  FsScopedStream stream;
  int64_t offset = 0;
  int32_t bufferCapacity = 0;
  int32_t buffered = 0;
  std::unique_ptr<uint8_t[]> buffer;
  int64_t seekCount = 0;
  bool writeFailed = false;
};

#endif  // SHARED_STORAGE_RECORDS_BUFFERED_FILE_H
