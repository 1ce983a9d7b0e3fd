// The open-mode table, OpenFileByCode, CRawFile and CFileHandle.
#include "shared/base/files/file_handles.h"

#include <cstdint>
#include <cstring>

#include "shared/platform/file_system.h"

namespace {

// Maps a small mode code to a row that holds both a stdio mode text and low-level open flags, and
// opens files from it by two routes. The stream route goes by the mode text, except for code 2,
// which opens a descriptor by its flags and wraps it; the descriptor route goes by flags and
// permissions. Each handle class owns what it opens and closes it before the next open and in its
// destructor. A row's position is its code, so the rows cannot be reordered.
constexpr FileOpenMode kFileOpenModes[kFileOpenModeCount] = {
    {"rb", kFsOpenRead, 0},
    {"rb+", kFsOpenReadWrite, 0},
    {"rb+", kFsOpenReadWrite | kFsOpenCreate, 0600},
    {"wb+", kFsOpenWrite | kFsOpenCreate, 0600},
    {"ab", kFsOpenWrite | kFsOpenAppend | kFsOpenCreate, 0600},
};

constexpr int32_t kReadWriteCreateCode = 2;
constexpr uint32_t kStdioNewFileMode = 0666;  // what fopen gives a new file

}  // namespace

const FileOpenMode* GetFileOpenMode(int32_t code) {
  if (code < 0 || code >= kFileOpenModeCount) return nullptr;
  return &kFileOpenModes[code];
}

FILE* OpenFileByCode(const char* path, int32_t code) {
  const FileOpenMode* mode = GetFileOpenMode(code);
  if (path == nullptr || mode == nullptr) return nullptr;
  if (code == kReadWriteCreateCode) {
    // The "rb+" of fopen never creates a file, so the flags do the creating here and the mode text
    // only describes the stream. A new file asks for 0666, not for the 0600 of the row.
    int descriptor = FsOpenDescriptor(path, mode->openFlags, kStdioNewFileMode, nullptr);
    return FsStreamFromDescriptor(descriptor, mode->modeText);
  }
  return FsOpenStream(path, mode->modeText);
}

CRawFile::~CRawFile() { Close(); }

bool CRawFile::Open(const char* path, int32_t code) {
  // The old file is closed even when the new arguments are then refused, so a failed open leaves
  // the handle closed.
  Close();
  const FileOpenMode* mode = GetFileOpenMode(code);
  if (path == nullptr || mode == nullptr) return false;
  descriptor = FsOpenDescriptor(path, mode->openFlags, mode->permissions, nullptr);
  return descriptor >= 0;
}

bool CRawFile::OpenByModeText(const char* path, const char* modeText) {
  // The fallback for a null text, which skips the loop, and for a text not found. "rb+" stands in
  // rows 1 and 2 and the first match wins, so code 2 cannot be reached from here.
  int32_t code = 1;
  for (int32_t i = 0; modeText != nullptr && i < kFileOpenModeCount; ++i) {
    if (std::strcmp(kFileOpenModes[i].modeText, modeText) == 0) {
      code = i;
      break;
    }
  }
  return Open(path, code);
}

size_t CRawFile::Read(void* buffer, size_t size, size_t count) {
  // The division finds an overflow before size * count is formed below; size is tested for zero
  // first because it is the divisor.
  if (descriptor < 0 || buffer == nullptr || size == 0 || count > SIZE_MAX / size) return 0;
  auto* bytes = static_cast<char*>(buffer);
  size_t total = 0;
  // One read may give fewer bytes than asked for, so the loop goes on until the request is filled
  // or a read answers 0 or less.
  while (total < size * count) {
    int64_t got = FsReadDescriptor(descriptor, bytes + total, size * count - total);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  // A partial last item is not counted, though its bytes are in the buffer and the file position
  // is behind them: 10 bytes with size 4 answer 2.
  return total / size;
}

size_t CRawFile::Write(const void* buffer, size_t size, size_t count) {
  if (descriptor < 0 || buffer == nullptr || size == 0 || count > SIZE_MAX / size) return 0;
  int64_t put = FsWriteDescriptor(descriptor, buffer, size * count);
  return put > 0 ? static_cast<size_t>(put) / size : 0;
}

bool CRawFile::Close() {
  if (descriptor < 0) return true;
  bool closed = FsCloseDescriptor(descriptor);
  // Cleared whatever the close answered, so a second Close or the destructor cannot close a number
  // the system has since given to another file.
  descriptor = -1;
  return closed;
}

CFileHandle::~CFileHandle() { Close(); }

bool CFileHandle::Open(const char* path, const char* modeText) {
  Close();
  if (path == nullptr || modeText == nullptr) return false;
  file.reset(FsOpenStream(path, modeText));
  dirty = false;
  return file != nullptr;
}

bool CFileHandle::OpenByCode(const char* path, int32_t code) {
  Close();
  file.reset(OpenFileByCode(path, code));
  dirty = false;
  return file != nullptr;
}

bool CFileHandle::Close() {
  if (file == nullptr) return true;
  dirty = false;
  return FsCloseStream(&file);
}
