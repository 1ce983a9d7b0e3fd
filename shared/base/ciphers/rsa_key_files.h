// RSA key pairs for the pair cipher and their files: generation from the operating
// system's random source, the DER forms (PKCS#8 private key, SubjectPublicKeyInfo public
// key), and key files holding the DER bytes as upper-case hexadecimal.
//
// Interface:
//   GenerateRsaKeyPair(bits, privateDer, publicDer)     a new pair; false on failure;
//   RsaPublicKeyFromPrivate(privateDer, publicDer)      checks a private key, derives its
//                                                       public key; the modulus bits or -1;
//   ReadKeyHexFile(path, der)                           a key file's bytes;
//   WriteKeyHexFile(path, der, renameMode)              a new key file;
//   GenerateRsaKeyFiles(bits, privatePath, publicPath, seed)  the key tool: 0 or -1.
//
// Security: key files are created under a fresh name with O_EXCL and mode 0600 and
// renamed into place, so their content is never readable by others, not even while it
// is written; with FsRenameMode::kNoReplace an existing key is never overwritten.
// ReadKeyHexFile does not follow a symbolic link, refuses a file of another user and
// takes group and world permissions away from a key file that has them. Keys shorter
// than kMinimumRsaKeyBits are not generated.
#ifndef SHARED_BASE_CIPHERS_RSA_KEY_FILES_H
#define SHARED_BASE_CIPHERS_RSA_KEY_FILES_H

#include <cstdint>
#include <vector>

#include "shared/platform/file_system.h"

inline constexpr int32_t kMinimumRsaKeyBits = 2048;

// The private DER is wiped by the caller when it is done with it.
bool GenerateRsaKeyPair(int32_t bits, std::vector<unsigned char>& privateDer,
                        std::vector<unsigned char>& publicDer);

// -1 when the bytes are no consistent RSA private key in PKCS#8 DER.
int32_t RsaPublicKeyFromPrivate(const std::vector<unsigned char>& privateDer,
                                std::vector<unsigned char>& publicDer);

// kNone and the bytes; kNotFound when there is no file; kAccessDenied for a file that is
// no regular file of this user or whose permissions cannot be narrowed; kInvalid when the
// content is not hexadecimal (either case, a trailing line end allowed) or too long.
FsError ReadKeyHexFile(const char* path, std::vector<unsigned char>& der);

// kExists when mode is kNoReplace and the file exists (it is left as it was).
FsError WriteKeyHexFile(const char* path, const std::vector<unsigned char>& der,
                        FsRenameMode mode);

// The key tool: a new pair of `bits` bits (at least kMinimumRsaKeyBits) written to the
// two paths, replacing files that exist there. -1 for too few bits, an empty path or a
// failure. seed is ignored: the operating system's random source makes keys.
int32_t GenerateRsaKeyFiles(int32_t bits, const char* privatePath, const char* publicPath,
                            const char* seed);

#endif  // SHARED_BASE_CIPHERS_RSA_KEY_FILES_H
