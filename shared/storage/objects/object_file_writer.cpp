// CObjectFileWriter: write under a temporary name, fsync, rename into place.
#include "shared/storage/objects/object_file_writer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "shared/platform/file_system.h"
#include "shared/platform/os_random.h"
#include "shared/storage/objects/object_file_name.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/stored_formats.h"

namespace {

constexpr uint32_t kObjectFileMode = 0600;
// A name that exists is a leftover, not a collision of 64 random bits; a few tries do.
constexpr int kNameTries = 8;
constexpr size_t kTempDigits = 16;

// The folder part of a path, its separator included ("" for a bare name).
void FolderOf(const char* path, CXStr& folder) {
  const char* leaf = PathLeafStart(path);
  folder.SetBytes(static_cast<int32_t>(leaf - path), path);
}

// True when the file is a QZVML object whose length field still holds the placeholder:
// its writer never learnt where the content ends, so the object is unfinished.
bool HasUnfilledLength(int descriptor) {
  char header[kQzmlHeaderSize];
  if (FsReadDescriptorAt(descriptor, header, sizeof header, 0) != static_cast<int64_t>(sizeof header)) {
    return false;
  }
  if (std::memcmp(header, kQzmlMagic, std::strlen(kQzmlMagic)) != 0) return false;
  return std::memcmp(header + kQzmlLengthOffset, kQzmlLengthPlaceholder,
                     std::strlen(kQzmlLengthPlaceholder)) == 0;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsObjectTempFileName(const char* path) {
  const char* leaf = PathLeafStart(path);
  if (leaf == nullptr) return false;
  size_t prefixLength = std::strlen(kObjectFileTempPrefix);
  if (std::strncmp(leaf, kObjectFileTempPrefix, prefixLength) != 0) return false;
  const char* digits = leaf + prefixLength;
  if (std::strlen(digits) != kTempDigits) return false;
  for (const char* c = digits; *c != 0; ++c) {
    if (!IsLowerHex(*c)) return false;
  }
  return true;
}

// A writer dropped without Close did not finish its object (an error path returned
// early, or an exception unwound): publishing it would hand a truncated record on as
// whole, so its temporary file goes.
CObjectFileWriter::~CObjectFileWriter() {
  if (writing) Abandon();
}

int32_t CObjectFileWriter::Begin(const char* newFinalPath) {
  if (writing) Abandon();
  if (newFinalPath == nullptr || *PathLeafStart(newFinalPath) == 0) return kStreamOpenFailed;
  CXStr folder;
  FolderOf(newFinalPath, folder);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    uint64_t random = 0;
    if (!FillRandomBytes(&random, sizeof random)) return kStreamOpenFailed;
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "%s%016" PRIx64, kObjectFileTempPrefix, random);
    CXStr candidate(folder);
    if (candidate.Append(leaf) != folder.GetLength() + static_cast<int32_t>(std::strlen(leaf))) {
      return kStreamOpenFailed;
    }
    FsError error = FsError::kNone;
    int descriptor = FsOpenDescriptor(
        candidate.GetTextOrEmpty(),
        kFsOpenReadWrite | kFsOpenCreate | kFsOpenExclusive | kFsOpenNoFollow, kObjectFileMode,
        &error);
    if (descriptor < 0) {
      if (error == FsError::kExists) continue;
      return kStreamOpenFailed;
    }
    FILE* file = FsStreamFromDescriptor(descriptor, "wb+");
    if (file == nullptr) {
      FsRemoveFile(candidate.GetTextOrEmpty());
      return kStreamOpenFailed;
    }
    AttachFile(file);
    tempPath.Take(candidate);
    finalPath.SetText(newFinalPath);
    writing = true;
    writeFailed = false;
    replacedExisting = false;
    return kStreamOk;
  }
  return kStreamOpenFailed;
}

int32_t CObjectFileWriter::Close() {
  if (!writing) return CFileStream::Close();
  CStoreCommit commit;
  if (Seal(&commit) != kStreamOk) return kStreamWriteFailed;
  // The bytes reach the disk before the name does, so after a crash the final name holds
  // either the old file or the whole new one.
  const bool committed = RunStoreCommit(commit, folderSync, &replacedExisting);
  const bool closed = CFileStream::Close() == kStreamOk;
  return committed && closed ? kStreamOk : kStreamWriteFailed;
}

int32_t CObjectFileWriter::Seal(CStoreCommit* commit) {
  if (!writing) return kStreamWriteFailed;
  writing = false;
  const bool flushed = Flush(true) == kStreamOk && !writeFailed;
  const int descriptor = flushed ? GetDescriptor() : -1;
  if (descriptor < 0 || HasUnfilledLength(descriptor) ||
      (commit->descriptor = FsDuplicateDescriptor(descriptor)) < 0) {
    CFileStream::Close();
    FsRemoveFile(tempPath.GetTextOrEmpty());
    return kStreamWriteFailed;
  }
  commit->from = tempPath.GetTextOrEmpty();
  commit->to = finalPath.GetTextOrEmpty();
  return kStreamOk;
}

int32_t CObjectFileWriter::Delete() {
  if (!writing) {
    CFileStream::Close();
    return kStreamWriteFailed;  // nothing of ours to remove
  }
  Abandon();
  return kStreamOk;
}

void CObjectFileWriter::Abandon() {
  writing = false;
  CFileStream::Close();
  FsRemoveFile(tempPath.GetTextOrEmpty());
}

int32_t CObjectFileWriter::Noted(int32_t result) {
  if (result != kStreamOk) writeFailed = true;
  return result;
}

int32_t CObjectFileWriter::Write(int32_t n, const void* data) {
  return Noted(CFileStream::Write(n, data));
}

int32_t CObjectFileWriter::WriteEscaped(int32_t n, const void* bytes, int mode) {
  return Noted(CFileStream::WriteEscaped(n, bytes, mode));
}

int32_t CObjectFileWriter::WriteReplacing(const char* text, int32_t oldLength,
                                          const char* oldText, int32_t newLength,
                                          const char* newText) {
  return Noted(CFileStream::WriteReplacing(text, oldLength, oldText, newLength, newText));
}

int32_t CObjectFileWriter::WriteLengthField(int64_t offset, int64_t value) {
  return Noted(CFileStream::WriteLengthField(offset, value));
}

int32_t CObjectFileWriter::Truncate(int64_t length) {
  return Noted(CFileStream::Truncate(length));
}

int32_t CObjectFileWriter::Flush(bool force) { return Noted(CFileStream::Flush(force)); }
