// FsCreateTempFileIn: random names from getrandom, claimed by an exclusive open.
#include "shared/platform/temp_file.h"

#include <cstdio>
#include <cstring>

#include "shared/platform/os_random.h"

namespace {

// Draws a random name, tries to create a file under it and draws again only if the name is taken.
// ComposeName builds each candidate in the caller's path buffer, and FsOpenDescriptor claims it in
// the same step that checks it is free. On success the buffer keeps the name that was opened.
constexpr size_t kRandomBytes = 8;  // sixteen hexadecimal digits

// The folder must not be empty, or the index would fall before its first byte; FsCreateTempFileIn
// checks that first.
bool EndsWithSeparator(const char* folder) {
  char last = folder[std::strlen(folder) - 1];
  return last == '/' || last == '\\';
}

// A fresh candidate name into path; kNone, kOther (no random bytes) or kNameTooLong.
FsError ComposeName(const char* folder, const char* prefix, const char* suffix, char* path) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char random[kRandomBytes];
  if (!FillRandomBytes(random, sizeof random)) return FsError::kOther;
  char digits[2 * kRandomBytes + 1];
  for (size_t i = 0; i < kRandomBytes; ++i) {
    // High half first: the byte 0x3f gives "3f", and 0x05 keeps its leading zero, so the length
    // never varies.
    digits[2 * i] = kHex[random[i] >> 4];
    digits[2 * i + 1] = kHex[random[i] & 15];
  }
  digits[2 * kRandomBytes] = 0;
  int length = std::snprintf(path, kFsPathMax, "%s%s%s%s%s", folder,
                             EndsWithSeparator(folder) ? "" : "/", prefix, digits, suffix);
  return length >= 0 && static_cast<size_t>(length) < kFsPathMax ? FsError::kNone
                                                                  : FsError::kNameTooLong;
}

}  // namespace

int FsCreateTempFileIn(const char* folder, const char* prefix, const char* suffix,
                       uint32_t permissions, char* path, FsError* error) {
  FsError failure = FsError::kInvalid;
  if (path != nullptr) path[0] = 0;
  if (folder != nullptr && *folder != 0 && path != nullptr) {
    for (int attempt = 0; attempt < kFsTempNameTries; ++attempt) {
      failure = ComposeName(folder, prefix != nullptr ? prefix : "",
                            suffix != nullptr ? suffix : "", path);
      if (failure != FsError::kNone) break;
      int descriptor = FsOpenDescriptor(
          path, kFsOpenReadWrite | kFsOpenCreate | kFsOpenExclusive | kFsOpenNoFollow,
          permissions, &failure);
      if (descriptor >= 0) {
        if (error != nullptr) *error = FsError::kNone;
        return descriptor;
      }
      // Only a taken name is worth another draw; a missing folder would fail the same way each
      // time.
      if (failure != FsError::kExists) break;
    }
    // A failed try leaves its candidate in the buffer, possibly cut short, and the caller must not
    // take it for a file.
    path[0] = 0;
  }
  if (error != nullptr) *error = failure;
  return -1;
}
