// CEncryptedFile: the encrypted-file container (see encrypted_file.h).
#include "shared/base/ciphers/encrypted_file.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"

namespace {

// Stores text as a cipher's output behind a 17-byte header and gives it back only when that header
// names the kind of the cipher in hand. Reading loads the whole file, checks the header and passes
// the rest to the cipher. Writing encrypts first, builds the complete image in memory and hands it
// over in a single file write. Appending first inspects the existing file, to decide whether it
// may go on and whether a header is due.
constexpr const char* kEncryptedMarker = "ENCRYPTED.V001";
constexpr int32_t kXorKind = kCipherKindXor;

bool HasMarker(const char* bytes, int32_t length) {
  // The length is tested first, so a short read, or the -1 of a file that did not open, never
  // reaches the comparison.
  return length >= kEncryptedMarkerLength &&
         strncasecmp(bytes, kEncryptedMarker, kEncryptedMarkerLength) == 0;
}

// The marker, then exactly the suffix of the kind: a file of another kind would decrypt
// into garbage with the wrong cipher (the XOR cipher "decrypts" anything).
bool HasHeaderOfKind(const char* bytes, int32_t length, int32_t kind) {
  const char* header = HeaderForKind(kind);
  return header != nullptr && length >= kEncryptedHeaderLength && HasMarker(bytes, length) &&
         std::memcmp(bytes + kEncryptedMarkerLength, header + kEncryptedMarkerLength,
                     kEncryptedHeaderLength - kEncryptedMarkerLength) == 0;
}

// Up to count bytes from the start of the file; -1 when it cannot be opened.
int32_t ReadFileHead(const char* path, char* buffer, int32_t count) {
  FsScopedStream stream(FsOpenStream(path, "rb"));
  if (stream == nullptr) return -1;
  return static_cast<int32_t>(fread(buffer, 1, static_cast<size_t>(count), stream.get()));
}

}  // namespace

const char* HeaderForKind(int32_t kind) {
  switch (kind) {
    case 2:
      return "ENCRYPTED.V001.02";
    case 3:
      return "ENCRYPTED.V001.03";
    case 4:
      return "ENCRYPTED.V001.04";
    default:
      return nullptr;
  }
}

CEncryptedFile::CEncryptedFile(const char* path, std::unique_ptr<CCipher> cipher)
    : path(path), cipher(std::move(cipher)) {
  // The parameter hides the member and has already been moved from, so this-> is needed to test
  // the cipher actually held.
  if (this->cipher == nullptr) this->cipher = std::make_unique<CRsaPairCipher>();
}

CEncryptedFile::~CEncryptedFile() = default;

std::unique_ptr<CStr> CEncryptedFile::Read() {
  char* content = nullptr;
  const int32_t length = ReadFileData(path.GetTextOrEmpty(), &content, nullptr, nullptr, "rb");
  CipherBuffer contentHolder(content);
  if (content == nullptr || !HasHeaderOfKind(content, length, cipher->GetKind())) {
    return nullptr;
  }
  char* plain = nullptr;
  int32_t plainLength = 0;
  int32_t capacity = 0;
  int32_t result = cipher->Decrypt(length - kEncryptedHeaderLength,
                                   content + kEncryptedHeaderLength, &capacity, &plainLength,
                                   &plain);
  // Taken over before the result is checked, so that a buffer left by a failed Decrypt is released
  // too.
  CipherBuffer plainHolder(plain);
  if (result != kCipherDone || plain == nullptr) return nullptr;
  std::unique_ptr<CStr> text(new (std::nothrow) CStr());
  if (text == nullptr) {
    WipeAndFree(plainHolder, static_cast<size_t>(plainLength));
    return nullptr;
  }
  // The holder must let go before the text adopts the buffer, or both would own it.
  plain = plainHolder.release();
  text->Adopt(capacity, plainLength, &plain);
  return text;
}

bool CEncryptedFile::CanAppend(bool* needsHeader) const {
  *needsHeader = true;
  FileStatus status;
  FsError error = FsStat(path.GetTextOrEmpty(), &status);
  if (error == FsError::kNotFound) return true;
  if (error != FsError::kNone || !IsRegularMode(status.mode)) return false;
  if (status.size == 0) return true;
  char head[kEncryptedHeaderLength];
  int32_t got = ReadFileHead(path.GetTextOrEmpty(), head, kEncryptedHeaderLength);
  *needsHeader = false;
  // A file shorter than the header, or one that cannot be opened (got is -1), fails the length
  // test and is refused.
  return HasHeaderOfKind(head, got, cipher->GetKind());
}

int32_t CEncryptedFile::Write(const CStr& text, const char* mode) {
  if (mode == nullptr || (mode[0] != 'w' && mode[0] != 'a')) return 0;
  const char* header = HeaderForKind(cipher->GetKind());
  if (header == nullptr) return 0;
  bool needsHeader = true;
  // CanAppend runs only for 'a' with kind 3; for 'w' modes needsHeader stays true, as the file
  // starts afresh.
  if (mode[0] == 'a' && (cipher->GetKind() != kXorKind || !CanAppend(&needsHeader))) return 0;

  char* encrypted = nullptr;
  int32_t encryptedLength = 0;
  int32_t result =
      cipher->Encrypt(text.GetLength(), text.GetData(), &encryptedLength, &encrypted, nullptr);
  CipherBuffer encryptedHolder(encrypted);
  // The file has not been touched yet, so a cipher failure leaves its old content in place.
  if (result != kCipherDone || encrypted == nullptr) return 0;

  const int32_t headerLength = needsHeader ? kEncryptedHeaderLength : 0;
  // Keeps the sum below and the 8 spare bytes of the image within int32_t.
  if (encryptedLength > INT32_MAX - headerLength - 16) return 0;
  // With kind 3, "first;" in a new file makes 17 + 6 = 23 bytes; "second;" appended to it makes 0
  // + 7 = 7.
  const int32_t imageLength = headerLength + encryptedLength;
  CStr image(imageLength + 8);
  image.AppendBytes(headerLength, header);
  image.AppendBytes(encryptedLength, encrypted);
  // A length that differs means an append fell short; an incomplete image must not reach the file.
  if (image.GetLength() != imageLength) return 0;
  return WriteFileData(path.GetTextOrEmpty(), imageLength, image.GetData(), mode, 1, 0);
}

int32_t ProbeEncryptedFileKind(const char* path) {
  char head[kEncryptedHeaderLength];
  int32_t got = ReadFileHead(path, head, kEncryptedHeaderLength);
  if (got <= 0 || !HasMarker(head, got)) return 0;
  // The marker is there but the suffix is cut, as in the 16 bytes "ENCRYPTED.V001.0": not plain,
  // yet of no known kind.
  if (got < kEncryptedHeaderLength) return -1;
  const char* suffix = head + kEncryptedMarkerLength;
  if (suffix[0] == '.' && suffix[1] == '0' && suffix[2] >= '1' && suffix[2] <= '3') {
    return suffix[2] - '0';
  }
  return -1;
}
