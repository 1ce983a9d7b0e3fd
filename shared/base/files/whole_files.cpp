// Whole-file reading and writing through the file-system funnel.
#include "shared/base/files/whole_files.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/base/checksum/crc.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/version_line.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

namespace {

// Staying two below the limit also keeps the length + 1 in ReadFileToStr within int32_t.
constexpr int64_t kLargestContent = INT32_MAX - 2;  // the buffer adds two bytes

// Writes the version line and the data to an open stream; true when all went out.
bool WriteVersionAndData(FILE* stream, int32_t length, const void* data, int32_t major,
                         int32_t minor) {
  // The longest line, with two 11-character numbers, takes 27 characters and its zero. It fits, so
  // a length of 0 means version 1.0 and not a lack of room.
  char line[48];
  int32_t lineLength = FormatVersionLine(major, minor, line, sizeof line);
  if (lineLength > 0 && fwrite(line, 1, static_cast<size_t>(lineLength), stream) !=
                            static_cast<size_t>(lineLength)) {
    return false;
  }
  return fwrite(data, 1, static_cast<size_t>(length), stream) == static_cast<size_t>(length);
}

// No version is asked for, so a version line at the head is part of the checksummed bytes.
uint32_t FileChecksum(const char* path, uint32_t (*checksum)(int32_t, const void*)) {
  std::unique_ptr<CStr> content = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (content == nullptr) return 0;
  return checksum(content->GetLength(), content->GetData());
}

}  // namespace

int32_t ReadFileData(const char* path, char** buffer, int32_t* major, int32_t* minor,
                     const char* modeText) {
  // Cleared before the first check that can fail, so a caller may free the buffer whatever the
  // answer.
  if (buffer != nullptr) *buffer = nullptr;
  if (path == nullptr || *path == 0) return 0;
  FsScopedStream owner(FsOpenStream(path, modeText != nullptr ? modeText : "rb"));
  FILE* stream = owner.get();
  if (stream == nullptr) return 0;
  FileStatus status;
  // The status comes from the open stream rather than the path, so it describes the very file that
  // is read below.
  if (FsStreamStatus(stream, &status) != FsError::kNone || !IsRegularMode(status.mode)) return 0;

  char ahead[kVersionLineLookahead];
  int32_t readAhead = 0;
  int32_t header = 0;
  if (major != nullptr) {
    // These bytes are not read again: the stream stays behind them, and what follows the version
    // line is copied from here into the block.
    readAhead = static_cast<int32_t>(fread(ahead, 1, sizeof ahead, stream));
    header = ParseVersionLine(ahead, readAhead, major, minor);
  }
  int64_t size = GetOpenFileSize(stream);
  // The size can be smaller than what was already read, for instance when the file shrank
  // meanwhile. Raising it keeps the block large enough for the copy and the remaining count from
  // going negative.
  if (size < readAhead) size = readAhead;
  int64_t content = size - header;
  if (content > kLargestContent) return 0;
  if (buffer == nullptr) return static_cast<int32_t>(content);

  // An empty file still gets a block, so a non-null buffer with the answer 0 means empty, while a
  // null buffer means failure.
  char* block = static_cast<char*>(std::calloc(static_cast<size_t>(content) + 2, 1));
  if (block == nullptr) return 0;
  // For a file of the 12 bytes "Ver2.3\nhello", readAhead is 12 and header 7, so content and
  // stored are both 5 and the read below asks for nothing more. Without major both counts are 0
  // and the read fetches everything.
  int32_t stored = readAhead - header;
  std::memcpy(block, ahead + header, static_cast<size_t>(stored));
  // The file may have changed since its size was taken: never more than the block holds.
  stored += static_cast<int32_t>(fread(block + stored, 1, static_cast<size_t>(content - stored),
                                       stream));
  block[stored] = 0;
  *buffer = block;
  return stored;
}

std::unique_ptr<CStr> ReadFileToStr(const char* path, int32_t* major, int32_t* minor,
                                    const char* modeText) {
  std::unique_ptr<CStr> result(new (std::nothrow) CStr());
  if (result == nullptr) return nullptr;
  char* buffer = nullptr;
  int32_t length = ReadFileData(path, &buffer, major, minor, modeText);
  // The first count includes the terminating zero that ReadFileData put behind the content.
  // Without a buffer the string stays empty.
  if (buffer != nullptr) result->Adopt(length + 1, length, &buffer);
  return result;
}

// The version line goes out in every mode, "ab" included, so a caller that appends to existing
// content passes 1 and 0 to keep it out of the middle.
int32_t WriteFileData(const char* path, int32_t length, const void* data,
                      const char* modeText, int32_t major, int32_t minor) {
  if (path == nullptr || *path == 0 || data == nullptr || length <= 0) return 0;
  if (modeText == nullptr) modeText = "wb";
  // Only the first letter is judged: "w+" also goes through the temporary file.
  if (modeText[0] == 'w') {
    CAtomicFileWriter writer;
    if (!writer.Begin(path)) return 0;
    if (!WriteVersionAndData(writer.GetStream(), length, data, major, minor)) return 0;
    return writer.Commit() ? length : 0;
  }
  FsScopedStream stream(FsOpenStream(path, modeText));
  if (stream == nullptr) return 0;
  bool written = WriteVersionAndData(stream.get(), length, data, major, minor);
  // The close stands first so that it runs even after a failed write. Buffered bytes may reach the
  // file only then, so its failure counts as a failed write.
  written = FsCloseStream(&stream) && written;
  return written ? length : 0;
}

uint32_t FileCrc16(const char* path) { return FileChecksum(path, Crc16); }

uint32_t FileCrc32(const char* path) { return FileChecksum(path, Crc32); }

// A line longer than size - 1 comes back in pieces. With size 4, "abcdef\n" gives "abc", "def" and
// then an empty text, because the line end arrives alone. An empty text is therefore not the end
// of the file.
char* ReadLineNoNewline(char* buffer, int32_t size, FILE* stream) {
  if (buffer == nullptr || size <= 0 || stream == nullptr) return nullptr;
  if (fgets(buffer, size, stream) == nullptr) return nullptr;
  size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') {
    buffer[--length] = 0;
    if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = 0;
  }
  return buffer;
}

bool TouchFile(const char* path) {
  if (path == nullptr || *path == 0) return false;
  FsScopedStream owner(FsOpenStream(path, "rb+"));
  FILE* stream = owner.get();
  if (stream == nullptr) return false;
  int first = fgetc(stream);
  if (first == EOF) return false;
  // The seek returns to the first byte, and C also requires it between reading and writing on one
  // stream. The flush makes a write error show up in the answer.
  return FsStreamSeek(stream, 0, SEEK_SET) && fputc(first, stream) != EOF && fflush(stream) == 0;
}

int32_t SetFileTimes(const char* path, TimeValue time) {
  if (path == nullptr || *path == 0) return -1;
  return FsSetTimes(path, time, time) == FsError::kNone ? 0 : -1;
}

bool SetOpenFileLength(FILE* stream, int64_t length) {
  if (stream == nullptr) return false;
  if (length == -1) length = FsStreamTell(stream);
  // The sign test turns away other negative lengths as well as a negative position from
  // FsStreamTell.
  return length >= 0 && FsStreamTruncate(stream, length);
}
