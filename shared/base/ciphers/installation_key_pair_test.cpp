// Tests of the installation key pair: made once at first use, private from the first
// byte, read back ever after, never overwritten, refused from unsafe places.
#include "shared/base/ciphers/installation_key_pair.h"

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shared/base/ciphers/rsa_key_files.h"
#include "shared/base/ciphers/testing/openssl_tool.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/stored_formats.h"

namespace {

uint32_t ModeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0xFFFF;
}

// A valid private key of 1024 bits, too short to protect anything any more.
std::string WeakKeyHex() {
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::RSA::PrivateKey key;
  key.GenerateRandomWithKeySize(random, 1024);
  CryptoPP::ByteQueue queue;
  key.Save(queue);
  std::string der(static_cast<size_t>(queue.MaxRetrievable()), '\0');
  queue.Get(reinterpret_cast<CryptoPP::byte*>(der.data()), der.size());
  return HexTextFromBytes(der);
}

// Runs the scope with umask 0, so that only the modes the code asks for are left.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous(umask(mask)) {}
  ~ScopedUmask() { umask(previous); }

 private:
  mode_t previous;
};

TEST(InstallationKeyPair, IsCreatedOnceInAPrivateFolderAndReadBackAfterwards) {
  ScopedCipherDataFolder folder;
  const std::string privatePath = folder.DataPath() + kCipherPrivateKeyFileName;
  const std::string publicPath = folder.DataPath() + kCipherPublicKeyFileName;
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  {
    ScopedUmask open(0);
    ASSERT_EQ(LoadInstallationKeyPair(privateDer, publicDer), kKeyPairCreated);
  }
  EXPECT_EQ(GetCipherDataFolder(), folder.DataPath());
  EXPECT_EQ(ModeOf(folder.DataPath()), 0700u);
  EXPECT_EQ(ModeOf(privatePath), 0600u);
  EXPECT_EQ(ModeOf(publicPath), 0600u);
  EXPECT_EQ(RunCommand("ls -a '" + folder.DataPath() + "'"),
            ".\n..\n" + std::string(kCipherPrivateKeyFileName) + "\n" +
                kCipherPublicKeyFileName + "\n");
  std::vector<unsigned char> derived;
  EXPECT_EQ(RsaPublicKeyFromPrivate(privateDer, derived), kInstallationKeyBits);
  EXPECT_EQ(derived, publicDer);

  // Read from the files again (not from memory), the lost public file made anew.
  ASSERT_EQ(unlink(publicPath.c_str()), 0);
  SetCipherDataFolder(folder.DataPath().c_str());
  std::vector<unsigned char> privateAgain;
  std::vector<unsigned char> publicAgain;
  EXPECT_EQ(LoadInstallationKeyPair(privateAgain, publicAgain), kKeyPairLoaded);
  EXPECT_EQ(privateAgain, privateDer);
  EXPECT_EQ(publicAgain, publicDer);
  std::vector<unsigned char> publicFromFile;
  ASSERT_EQ(ReadKeyHexFile(publicPath.c_str(), publicFromFile), FsError::kNone);
  EXPECT_EQ(publicFromFile, publicDer);
}

TEST(InstallationKeyPair, NeverReplacesAKeyFileItCannotUse) {
  ScopedCipherDataFolder folder;
  ASSERT_EQ(mkdir(folder.DataPath().c_str(), 0700), 0);
  const std::string privatePath = folder.DataPath() + kCipherPrivateKeyFileName;
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"damaged", "0BADC0DE"},
      {"not hexadecimal", "-----BEGIN PRIVATE KEY-----"},
      {"a 1024-bit key", WeakKeyHex()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteTestFile(privatePath, c.content));
    chmod(privatePath.c_str(), 0600);
    SetCipherDataFolder(folder.DataPath().c_str());
    std::vector<unsigned char> privateDer;
    std::vector<unsigned char> publicDer;
    EXPECT_EQ(LoadInstallationKeyPair(privateDer, publicDer), kKeyPairInvalid) << c.name;
    EXPECT_TRUE(privateDer.empty());
    EXPECT_TRUE(publicDer.empty());
    EXPECT_EQ(ReadTestFile(privatePath), c.content) << c.name;
  }

  // A link in place of the key file is not followed.
  ASSERT_EQ(unlink(privatePath.c_str()), 0);
  ASSERT_TRUE(WriteTestFile(folder.Path() + "elsewhere", "0BADC0DE"));
  ASSERT_EQ(symlink((folder.Path() + "elsewhere").c_str(), privatePath.c_str()), 0);
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  EXPECT_EQ(LoadInstallationKeyPair(privateDer, publicDer), kKeyPairFileUnusable);
}

TEST(InstallationKeyPair, RefusesAFolderThatOthersCanWriteTo) {
  ScopedCipherDataFolder folder;
  ASSERT_EQ(mkdir(folder.DataPath().c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.DataPath().c_str(), 0777), 0);
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  EXPECT_EQ(LoadInstallationKeyPair(privateDer, publicDer), kKeyPairFolderUnusable);
  EXPECT_EQ(RunCommand("ls -A '" + folder.DataPath() + "'"), "");
}

TEST(InstallationKeyPair, DefaultsToTheProgramDataFolder) {
  SetCipherDataFolder(nullptr);
  EXPECT_EQ(GetCipherDataFolder(), "./data/");
  SetCipherDataFolder("some\\folder");
  EXPECT_EQ(GetCipherDataFolder(), "some/folder/");
  SetCipherDataFolder("");
  EXPECT_EQ(GetCipherDataFolder(), kDefaultCipherDataFolder);
}

}  // namespace
