// The installation's RSA key pair of the pair cipher (CRsaPairCipher): made at first use
// in the program's data folder and read from there ever after, so that no two
// installations share a private key.
//
// Interface:
//   SetCipherDataFolder(folder)   the folder of the key files; null or "" means the
//                                 default, "./data/" (the program runs in its program
//                                 folder); tests point it at a folder of their own;
//   GetCipherDataFolder()         the folder in force, with a trailing '/';
//   LoadInstallationKeyPair(privateDer, publicDer)  the pair: kKeyPairLoaded or
//                                 kKeyPairCreated, else a negative KeyPairResult.
//
// Files (names in stored_formats.h): the private key (PKCS#8 DER) and the public key
// (SubjectPublicKeyInfo DER), each as upper-case hexadecimal. The private key file is
// the pair: the public key is always derived from it, and its file is rewritten when it
// is missing or differs, for peers that encrypt values for this installation.
//
// Security: the key is 2048-bit RSA from the operating system's random source. The
// private key file is created under a fresh name with O_EXCL and mode 0600, then renamed
// into place without replacing, so it is never readable by others, and two processes
// starting at once end up with the same key (the loser reads the winner's). An existing
// key file is never overwritten: one that cannot be read or is no valid key of at least
// 2048 bits is an error, because replacing it would lose every value encrypted with it.
// The data folder is created with mode 0700; an existing one must be owned by the
// program's user and writable by nobody else, or nobody could trust the key in it.
//
// Thread safety: all functions lock one process-wide mutex; the pair is read once per
// folder and kept in memory.
#ifndef SHARED_BASE_CIPHERS_INSTALLATION_KEY_PAIR_H
#define SHARED_BASE_CIPHERS_INSTALLATION_KEY_PAIR_H

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kDefaultCipherDataFolder = "./data/";
inline constexpr int32_t kInstallationKeyBits = 2048;

enum KeyPairResult : int32_t {
  kKeyPairLoaded = 0,
  kKeyPairCreated = 1,
  kKeyPairFolderUnusable = -1,  // cannot be created, or owned or writable by others
  kKeyPairFileUnusable = -2,    // a key file of another user, a link, unreadable
  kKeyPairInvalid = -3,         // not a consistent RSA key of at least 2048 bits
  kKeyPairNotCreated = -4,      // generating or writing the new key failed
};

void SetCipherDataFolder(const char* folder);
std::string GetCipherDataFolder();

// On failure both outputs are empty. The caller wipes privateDer when done with it.
int32_t LoadInstallationKeyPair(std::vector<unsigned char>& privateDer,
                                std::vector<unsigned char>& publicDer);

#endif  // SHARED_BASE_CIPHERS_INSTALLATION_KEY_PAIR_H
