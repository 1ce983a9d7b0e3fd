// CBufferedFile: block-addressed data file with a write buffer.
#include "shared/storage/records/buffered_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/base/files/file_handles.h"
#include "shared/storage/records/record_bytes.h"

namespace {

// The low-level modes of the record engine: the open flags come from the shared mode
// table; the stream over the descriptor is unbuffered, because this class buffers.
FILE* OpenLowLevel(const char* path, const char* modeText) {
  // The default for any text other than "rb" and "wb+": reading and writing.
  int32_t code = 1;
  const char* streamMode = "rb+";
  if (std::strcmp(modeText, "rb") == 0) {
    code = 0;
    streamMode = "rb";
  } else if (std::strcmp(modeText, "wb+") == 0) {
    code = 3;
    streamMode = "wb";  // over a descriptor: never truncates
  }
  const FileOpenMode* mode = GetFileOpenMode(code);
  int descriptor = FsOpenDescriptor(path, mode->openFlags, mode->permissions, nullptr);
  FILE* file = FsStreamFromDescriptor(descriptor, streamMode);
  if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

// Opens nothing. hasPath keeps a null path apart from an empty one.
CBufferedFile::CBufferedFile(const char* newPath, uint32_t blockSize, uint32_t blocksPerFile)
    : blockSize(blockSize), blocksPerFile(blocksPerFile) {
  if (newPath != nullptr) {
    path = newPath;
    hasPath = true;
  }
}

// Owners call Close first; what is still buffered here is dropped, as the stream closes.
CBufferedFile::~CBufferedFile() = default;

bool CBufferedFile::EnsureBuffer(int32_t size) {
  if (bufferCapacity >= size && buffer) return true;
  auto grown = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  // Bytes still waiting to be written move along when the buffer grows.
  if (buffered > 0) std::memcpy(grown.get(), buffer.get(), static_cast<size_t>(buffered));
  buffer = std::move(grown);
  bufferCapacity = size;
  return true;
}

bool CBufferedFile::WriteRaw(const void* source, size_t bytes) {
  if (!stream) return false;
  return std::fwrite(source, 1, bytes, stream.get()) == bytes;
}

// On success offset advances by what was buffered, so the place of the next Write does not change:
// offset 100 with 50 buffered becomes 150 with 0.
bool CBufferedFile::FlushBuffer() {
  if (buffered == 0) return true;
  bool written = WriteRaw(buffer.get(), static_cast<size_t>(buffered));
  if (written) {
    offset += buffered;
  } else {
    offset = -1;
    writeFailed = true;
  }
  buffered = 0;
  return written;
}

// Success for buffered data means only that it was accepted; a later failure to store it shows up
// in FlushBuffer or TakeWriteFailure.
size_t CBufferedFile::Write(const void* source, size_t itemSize, size_t count) {
  if (itemSize == 0 || count == 0) return 0;
  size_t bytes = itemSize * count;
  EnsureBuffer(kBufferedFileBufferSize);
  // With 65000 of 65536 bytes in use, 536 are free, so a write of 600 bytes first flushes the
  // buffer and then goes directly to the file, which keeps the bytes in order.
  if (bytes <= static_cast<size_t>(bufferCapacity - buffered)) {
    std::memcpy(buffer.get() + buffered, source, bytes);
    buffered += static_cast<int32_t>(bytes);
    return count;
  }
  if (!FlushBuffer()) return 0;
  size_t written = stream ? std::fwrite(source, 1, bytes, stream.get()) : 0;
  if (written == bytes) {
    offset += static_cast<int64_t>(bytes);
  } else {
    offset = -1;
    writeFailed = true;
  }
  return written / itemSize;
}

size_t CBufferedFile::Read(void* target, size_t itemSize, size_t count) {
  // Buffered bytes belong before the read position, so they must reach the file first.
  if (!FlushBuffer() || !stream || itemSize == 0) return 0;
  size_t got = std::fread(target, 1, itemSize * count, stream.get());
  // Advances by bytes, not by whole items: 10 bytes read as 4-byte items return 2 but move the
  // position by 10.
  if (offset >= 0) offset += static_cast<int64_t>(got);
  return got / itemSize;
}

// The block shares the write buffer, so the next Write overwrites it, and the pointer is valid
// only until the buffer is replaced or Close frees it.
uint8_t* CBufferedFile::ReadBlock(int32_t& n) {
  if (n == 0) return buffer.get();
  // Has to come before the fread, which would overwrite bytes still waiting to be written.
  FlushBuffer();
  EnsureBuffer(n > kBufferedFileBufferSize ? n : kBufferedFileBufferSize);
  // May deliver more than was asked for: n = 100 still reads up to 65536 bytes.
  size_t got = stream ? std::fread(buffer.get(), 1, static_cast<size_t>(bufferCapacity), stream.get())
                      : 0;
  n = static_cast<int32_t>(got);
  if (offset >= 0) offset += static_cast<int64_t>(got);
  return buffer.get();
}

int64_t CBufferedFile::BlockOffset(uint64_t position) const {
  if (position == 0 || blocksPerFile == 0) return 0;
  // With 512-byte blocks and 1000 per file, position 1003 gives (1002 mod 1000) x 512 = 1024.
  return static_cast<int64_t>(((position - 1) % blocksPerFile) * uint64_t{blockSize});
}

// Does not flush, so buffered bytes must be written before the call, or they would land at the new
// place.
bool CBufferedFile::SeekTo(int64_t fileOffset) {
  if (!stream) return false;
  seekCount++;
  if (!FsStreamSeek(stream.get(), fileOffset, SEEK_SET)) {
    offset = -1;
    return false;
  }
  offset = fileOffset;
  return true;
}

bool CBufferedFile::SeekBlock(uint64_t position) {
  // A failed flush is remembered (TakeWriteFailure); the seek itself can still be made.
  FlushBuffer();
  return SeekTo(BlockOffset(position));
}

bool CBufferedFile::SeekBlockIfNeeded(uint64_t position) {
  // The next Write already lands there, so the buffer can keep filling. With 512-byte blocks,
  // offset 0 and 512 bytes buffered, position 2 needs no seek.
  if (offset >= 0 && BlockOffset(position) == offset + buffered) return true;
  return SeekBlock(position);
}

int32_t CBufferedFile::Create() {
  if (createDone) return 0;
  // Set before the attempt, so a failed Create is not repeated until SetPath names another file.
  createDone = true;
  if (!hasPath) return kCreateNotCreated;
  FileStatus status;
  // An existing file is left as it is, whatever its size.
  if (FsStat(path.c_str(), &status) == FsError::kNone) return 0;
  FsScopedStream created(OpenLowLevel(path.c_str(), "wb+"));
  if (!created) return kCreateNotCreated;
  // With the default limit of 16384 bytes and 512-byte blocks this gives 32 blocks, cut to
  // blocksPerFile and raised to at least 1.
  uint64_t block = blockSize != 0 ? presizeLimit / blockSize : 0;
  if (block > blocksPerFile) block = blocksPerFile;
  if (block < 1) block = 1;
  // One byte at the start of the last block sets the size; 32 blocks of 512 give a file of 31 x
  // 512 + 1 = 15873 bytes.
  bool sized = FsStreamSeek(created.get(), static_cast<int64_t>((block - 1) * blockSize), SEEK_SET) &&
               std::fwrite("A", 1, 1, created.get()) == 1;
  bool closed = FsCloseStream(&created);
  return sized && closed ? 0 : kCreateNotSized;
}

bool CBufferedFile::Open(const char* modeText) {
  // Bytes buffered for the previous stream are written first. If that fails, the result is dropped
  // here, but TakeWriteFailure still reports it.
  Close();
  if (!hasPath || modeText == nullptr) return false;
  stream.reset(OpenLowLevel(path.c_str(), modeText));
  offset = 0;
  return stream != nullptr;
}

bool CBufferedFile::TakeWriteFailure() {
  bool failed = writeFailed;
  writeFailed = false;
  return failed;
}

bool CBufferedFile::Close() {
  bool flushed = FlushBuffer();
  // Runs even when the flush failed, so the stream does not stay open.
  bool closed = FsCloseStream(&stream);
  if (!closed) writeFailed = true;
  offset = 0;
  // A closed file needs no buffer; stores that close after every write would otherwise
  // keep 64 KiB per file they ever wrote.
  buffer.reset();
  bufferCapacity = 0;
  return flushed && closed;
}

void CBufferedFile::SetPath(const char* newPath) {
  bool same = newPath != nullptr && hasPath && path == newPath;
  // Setting the same path again keeps the stream open and the buffer intact.
  if (same) return;
  Close();
  hasPath = newPath != nullptr;
  path = hasPath ? newPath : "";
  // Lets Create run once for the new file.
  createDone = false;
}

// *text must be null or come from malloc, because it is freed and replaced; the caller frees the
// result. A return of 0 stands for a failure and for an empty string alike, but the empty string
// leaves a terminated buffer in *text.
uint32_t CBufferedFile::ReadCounted(uint32_t length, char** text) {
  // Checked before the old text is freed, so a length that is too large leaves *text untouched.
  if (static_cast<int64_t>(length) > BytesLeft()) return 0;
  free(*text);
  *text = static_cast<char*>(malloc(size_t{length} + 1));
  if (*text == nullptr) return 0;
  if (Read(*text, 1, length) != length) {
    free(*text);
    *text = nullptr;
    return 0;
  }
  (*text)[length] = 0;
  return length;
}

uint32_t CBufferedFile::ReadString32(char** text) {
  uint32_t length = 0;
  if (!ReadU32(length)) return 0;
  return ReadCounted(length, text);
}

uint16_t CBufferedFile::ReadString16(char** text) {
  uint16_t length = 0;
  if (!ReadU16(length)) return 0;
  // The cast loses nothing, as the length came from a 16-bit field.
  return static_cast<uint16_t>(ReadCounted(length, text));
}

bool CBufferedFile::WriteU16(uint16_t value) {
  uint8_t bytes[2];
  PutLe16(bytes, value);
  // Written as one item of 2 bytes, so the result is 1 only when the whole field was taken.
  return Write(bytes, 2, 1) == 1;
}

bool CBufferedFile::WriteU32(uint32_t value) {
  uint8_t bytes[4];
  PutLe32(bytes, value);
  return Write(bytes, 4, 1) == 1;
}

bool CBufferedFile::WriteU64(uint64_t value) {
  uint8_t bytes[8];
  PutLe64(bytes, value);
  return Write(bytes, 8, 1) == 1;
}

bool CBufferedFile::ReadU16(uint16_t& value) {
  uint8_t bytes[2];
  // On a short read, value keeps what it held before.
  if (Read(bytes, 2, 1) != 1) return false;
  value = GetLe16(bytes);
  return true;
}

bool CBufferedFile::ReadU32(uint32_t& value) {
  uint8_t bytes[4];
  if (Read(bytes, 4, 1) != 1) return false;
  value = GetLe32(bytes);
  return true;
}

bool CBufferedFile::ReadU64(uint64_t& value) {
  uint8_t bytes[8];
  if (Read(bytes, 8, 1) != 1) return false;
  value = GetLe64(bytes);
  return true;
}

int64_t CBufferedFile::BytesLeft() {
  // Flushes first, so that the file size and the position both take in the buffered bytes.
  if (!stream || !FlushBuffer()) return 0;
  FileStatus status;
  if (FsStreamStatus(stream.get(), &status) != FsError::kNone) return 0;
  int64_t at = FsStreamTell(stream.get());
  // A position past the end gives 0 rather than a negative number; at byte 96 of 100 the answer is
  // 4.
  return at < 0 || at > status.size ? 0 : status.size - at;
}
