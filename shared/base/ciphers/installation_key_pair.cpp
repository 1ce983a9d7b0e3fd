// The installation's RSA key pair: first-use generation and loading (see
// installation_key_pair.h).
#include "shared/base/ciphers/installation_key_pair.h"

#include <mutex>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/rsa_key_files.h"
#include "shared/base/files/directories.h"
#include "shared/base/stored_formats.h"
#include "shared/platform/file_system.h"

namespace {

struct KeyPairState {
  std::string folder = kDefaultCipherDataFolder;
  // The pair read from cachedFolder; empty until one was read.
  std::string cachedFolder;
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
};

// Function-local, so that a cipher made while another file's statics are set up finds
// them ready.
std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

KeyPairState& State() {  // guarded by StateMutex()
  static KeyPairState state;
  return state;
}

void Wipe(std::vector<unsigned char>& bytes) {
  WipeBytes(bytes.data(), bytes.size());
  bytes.clear();
}

void ForgetCachedPair(KeyPairState& state) {
  Wipe(state.privateDer);
  state.publicDer.clear();
  state.cachedFolder.clear();
}

std::string FolderText(const char* folder) {
  if (folder == nullptr || *folder == 0) return kDefaultCipherDataFolder;
  std::string text = folder;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.back() != '/') text += '/';
  return text;
}

int32_t PrepareFolder(const std::string& folder) {
  FileStatus status;
  FsError error = FsStat(folder.c_str(), &status);
  if (error == FsError::kNotFound) {
    if (!CreateDirectoryPath(folder.c_str(), kPrivateFolderMode)) return kKeyPairFolderUnusable;
    error = FsStat(folder.c_str(), &status);
  }
  if (error != FsError::kNone || !IsDirectoryMode(status.mode) ||
      status.ownerId != FsCurrentUserId() || (status.mode & 022) != 0) {
    return kKeyPairFolderUnusable;
  }
  return kKeyPairLoaded;
}

// kKeyPairLoaded, a failure, or kNotThere when there is no key file yet.
constexpr int32_t kNotThere = 100;

int32_t ReadPrivateKey(const std::string& path, std::vector<unsigned char>& privateDer,
                       std::vector<unsigned char>& publicDer) {
  switch (ReadKeyHexFile(path.c_str(), privateDer)) {
    case FsError::kNone:
      break;
    case FsError::kNotFound:
      return kNotThere;
    case FsError::kInvalid:
      return kKeyPairInvalid;
    default:
      return kKeyPairFileUnusable;
  }
  if (RsaPublicKeyFromPrivate(privateDer, publicDer) < kInstallationKeyBits) {
    Wipe(privateDer);
    publicDer.clear();
    return kKeyPairInvalid;
  }
  return kKeyPairLoaded;
}

// kKeyPairCreated, a failure, or kNotThere when another process put its key in place
// first (it is to be read then).
int32_t CreatePrivateKey(const std::string& path, std::vector<unsigned char>& privateDer,
                         std::vector<unsigned char>& publicDer) {
  if (!GenerateRsaKeyPair(kInstallationKeyBits, privateDer, publicDer)) {
    return kKeyPairNotCreated;
  }
  FsError written = WriteKeyHexFile(path.c_str(), privateDer, FsRenameMode::kNoReplace);
  if (written == FsError::kNone) return kKeyPairCreated;
  Wipe(privateDer);
  publicDer.clear();
  return written == FsError::kExists ? kNotThere : kKeyPairNotCreated;
}

// The public key file serves peers only; failing to write it does not fail the pair.
void SyncPublicKeyFile(const std::string& path, const std::vector<unsigned char>& publicDer) {
  std::vector<unsigned char> stored;
  if (ReadKeyHexFile(path.c_str(), stored) == FsError::kNone && stored == publicDer) return;
  WriteKeyHexFile(path.c_str(), publicDer, FsRenameMode::kReplace);
}

int32_t ReadOrCreatePair(const std::string& folder, std::vector<unsigned char>& privateDer,
                         std::vector<unsigned char>& publicDer) {
  int32_t result = PrepareFolder(folder);
  if (result != kKeyPairLoaded) return result;
  const std::string privatePath = folder + kCipherPrivateKeyFileName;
  result = ReadPrivateKey(privatePath, privateDer, publicDer);
  if (result == kNotThere) result = CreatePrivateKey(privatePath, privateDer, publicDer);
  if (result == kNotThere) result = ReadPrivateKey(privatePath, privateDer, publicDer);
  if (result == kNotThere) result = kKeyPairNotCreated;  // created and gone again
  if (result < 0) return result;
  SyncPublicKeyFile(folder + kCipherPublicKeyFileName, publicDer);
  return result;
}

}  // namespace

void SetCipherDataFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(StateMutex());
  KeyPairState& state = State();
  state.folder = FolderText(folder);
  ForgetCachedPair(state);
}

std::string GetCipherDataFolder() {
  std::lock_guard<std::mutex> lock(StateMutex());
  return State().folder;
}

int32_t LoadInstallationKeyPair(std::vector<unsigned char>& privateDer,
                                std::vector<unsigned char>& publicDer) {
  Wipe(privateDer);
  publicDer.clear();
  std::lock_guard<std::mutex> lock(StateMutex());
  KeyPairState& state = State();
  int32_t result = kKeyPairLoaded;
  if (state.cachedFolder != state.folder || state.privateDer.empty()) {
    ForgetCachedPair(state);
    result = ReadOrCreatePair(state.folder, state.privateDer, state.publicDer);
    if (result < 0) {
      ForgetCachedPair(state);
      return result;
    }
    state.cachedFolder = state.folder;
  }
  privateDer = state.privateDer;
  publicDer = state.publicDer;
  return result;
}
