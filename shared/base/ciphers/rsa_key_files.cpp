// RSA key pairs and hexadecimal key files (see rsa_key_files.h).
#include "shared/base/ciphers/rsa_key_files.h"

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <cstdio>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/hex_bytes.h"
#include "shared/base/files/temp_names.h"
#include "shared/platform/file_replacement.h"

namespace {

// Makes RSA key pairs and moves their DER bytes between vectors and hexadecimal files.
// GenerateRsaKeyFiles chains the steps: GenerateRsaKeyPair fills two vectors, and WriteKeyHexFile
// puts each into a file through a replacement that takes effect only on Commit. ReadKeyHexFile
// goes the other way and checks the opened file before it reads any content. Private bytes are
// wiped before their vector is cleared, since clearing alone leaves them in memory.
constexpr uint32_t kKeyFileMode = 0600;
// A 16384-bit private key is about 9.5 KB of DER; anything far beyond is no key file.
constexpr size_t kLongestKeyFile = 64 * 1024;

// Get drains the queue, so a queue can be turned into bytes only once.
void QueueToBytes(CryptoPP::ByteQueue& queue, std::vector<unsigned char>& bytes) {
  bytes.resize(static_cast<size_t>(queue.MaxRetrievable()));
  queue.Get(bytes.data(), bytes.size());
}

}  // namespace

bool GenerateRsaKeyPair(int32_t bits, std::vector<unsigned char>& privateDer,
                        std::vector<unsigned char>& publicDer) {
  // The caller's vector may still hold an earlier private key, so it is wiped even when the call
  // is then refused.
  WipeBytes(privateDer.data(), privateDer.size());
  privateDer.clear();
  publicDer.clear();
  if (bits < kMinimumRsaKeyBits) return false;
  try {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSA::PrivateKey privateKey;
    privateKey.GenerateRandomWithKeySize(random, static_cast<unsigned int>(bits));
    CryptoPP::RSA::PublicKey publicKey(privateKey);
    CryptoPP::ByteQueue privateQueue;
    CryptoPP::ByteQueue publicQueue;
    privateKey.Save(privateQueue);
    publicKey.Save(publicQueue);
    QueueToBytes(privateQueue, privateDer);
    QueueToBytes(publicQueue, publicDer);
    return !privateDer.empty() && !publicDer.empty();
  } catch (...) {
    // A throw while the public key is copied finds the private vector already filled, so it is
    // wiped here too.
    WipeBytes(privateDer.data(), privateDer.size());
    privateDer.clear();
    publicDer.clear();
    return false;
  }
}

int32_t RsaPublicKeyFromPrivate(const std::vector<unsigned char>& privateDer,
                                std::vector<unsigned char>& publicDer) {
  publicDer.clear();
  try {
    CryptoPP::RSA::PrivateKey privateKey;
    CryptoPP::ArraySource source(privateDer.data(), privateDer.size(), true);
    privateKey.Load(source);
    CryptoPP::AutoSeededRandomPool random;
    // Bytes can parse as a key and still hold numbers that do not belong together; Validate
    // catches that before a public key is derived.
    if (!privateKey.Validate(random, 1)) return -1;
    CryptoPP::RSA::PublicKey publicKey(privateKey);
    CryptoPP::ByteQueue queue;
    publicKey.Save(queue);
    QueueToBytes(queue, publicDer);
    return static_cast<int32_t>(privateKey.GetModulus().BitCount());
  } catch (...) {
    publicDer.clear();
    return -1;
  }
}

FsError ReadKeyHexFile(const char* path, std::vector<unsigned char>& der) {
  WipeBytes(der.data(), der.size());
  der.clear();
  FsError error = FsError::kNone;
  int descriptor = FsOpenDescriptor(path, kFsOpenRead | kFsOpenNoFollow, 0, &error);
  if (descriptor < 0) {
    // Only a missing file is told apart; a symbolic link refused by kFsOpenNoFollow, like other
    // failures to open, becomes kAccessDenied.
    return error == FsError::kNotFound ? FsError::kNotFound : FsError::kAccessDenied;
  }
  FsScopedStream stream(FsStreamFromDescriptor(descriptor, "rb"));
  if (stream == nullptr) return FsError::kAccessDenied;
  FileStatus status;
  // The status comes from the open stream, not from the path, so the file that is checked is the
  // one that is read, even if the path is replaced meanwhile.
  if (FsStreamStatus(stream.get(), &status) != FsError::kNone || !IsRegularMode(status.mode) ||
      status.ownerId != FsCurrentUserId()) {
    return FsError::kAccessDenied;
  }
  // 077 selects the group and world bits: 0644 leaves 044 and is narrowed to 0600, while 0600
  // leaves 0 and is not touched.
  if ((status.mode & 077) != 0 && !FsStreamChangePermissions(stream.get(), kKeyFileMode)) {
    return FsError::kAccessDenied;
  }

  CipherBuffer text = AllocateCipherBuffer(kLongestKeyFile + 1);
  if (!text) return FsError::kOther;
  // Asking for one byte more than allowed shows an overlong file: a count of 65537 fails the test
  // below, while 65536 passes.
  size_t count = fread(text.get(), 1, kLongestKeyFile + 1, stream.get());
  FsError result = FsError::kInvalid;
  if (count <= kLongestKeyFile) {
    while (count > 0 && (text.get()[count - 1] == '\n' || text.get()[count - 1] == '\r')) {
      --count;
    }
    // After the line end is dropped, "0a0B\r\n" counts 4 digits and gives 2 bytes. An odd count is
    // rounded down here and then refused by the decoder.
    der.resize(count / 2);
    if (count > 0 && HexDecodeStrict(static_cast<int32_t>(count), text.get(), der.data(),
                                     HexCase::kEither) >= 0) {
      result = FsError::kNone;
    }
  }
  if (result != FsError::kNone) {
    // The decoder may have written some bytes before it met a bad digit.
    WipeBytes(der.data(), der.size());
    der.clear();
  }
  WipeAndFree(text, kLongestKeyFile + 1);
  return result;
}

FsError WriteKeyHexFile(const char* path, const std::vector<unsigned char>& der,
                        FsRenameMode mode) {
  if (path == nullptr || *path == 0 || der.empty()) return FsError::kInvalid;
  FsFileReplacement replacement;
  if (replacement.Begin(path, kKeyFileMode, kTempNamePrefix, kTempNameSuffix) !=
      FsError::kNone) {
    return FsError::kAccessDenied;
  }
  const size_t textLength = 2 * der.size();
  // No room for a terminator is needed, as the text is written by its length.
  CipherBuffer text = AllocateCipherBuffer(textLength);
  if (text == nullptr) return FsError::kOther;
  HexEncodeUpper(static_cast<int32_t>(der.size()), der.data(), text.get());
  bool written = replacement.Write(text.get(), textLength);
  // The text may be a private key, so it is wiped whether or not the write succeeded, and before
  // Commit.
  WipeAndFree(text, textLength);
  // The result of Commit is passed on unchanged, which is how kExists reaches the caller.
  return written ? replacement.Commit(mode) : FsError::kOther;
}

int32_t GenerateRsaKeyFiles(int32_t bits, const char* privatePath, const char* publicPath,
                            const char* /*seed: keys come from the OS random source*/) {
  if (bits < kMinimumRsaKeyBits || privatePath == nullptr || *privatePath == 0 ||
      publicPath == nullptr || *publicPath == 0) {
    return -1;
  }
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  if (!GenerateRsaKeyPair(bits, privateDer, publicDer)) return -1;
  // The && keeps the public file untouched when the private one could not be written.
  bool written = WriteKeyHexFile(privatePath, privateDer, FsRenameMode::kReplace) ==
                     FsError::kNone &&
                 WriteKeyHexFile(publicPath, publicDer, FsRenameMode::kReplace) ==
                     FsError::kNone;
  WipeBytes(privateDer.data(), privateDer.size());
  return written ? 0 : -1;
}
