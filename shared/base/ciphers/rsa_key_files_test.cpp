// Tests of RSA key generation and the hexadecimal key files.
#include "shared/base/ciphers/rsa_key_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs key generation and the key file functions against real files in a temporary folder,
// checking both contents and permission bits. ModeOf uses lstat, so it reports on a link itself
// and not on its target. Its failure value 0xFFFF lies outside the 07777 mask and thus never
// equals a real mode.
uint32_t ModeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0xFFFF;
}

TEST(RsaKeyFiles, GeneratesPrivateKeyFilesOfTheRequestedSize) {
  ScopedTestFolder folder;
  const std::string privatePath = folder.Join("private.hex");
  const std::string publicPath = folder.Join("public.hex");
  ASSERT_EQ(GenerateRsaKeyFiles(2048, privatePath.c_str(), publicPath.c_str(), "ignored seed"),
            0);
  EXPECT_EQ(ModeOf(privatePath), 0600u);
  EXPECT_EQ(ModeOf(publicPath), 0600u);
  const std::string privateHex = ReadTestFile(privatePath);
  EXPECT_EQ(privateHex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  std::vector<unsigned char> derived;
  ASSERT_EQ(ReadKeyHexFile(privatePath.c_str(), privateDer), FsError::kNone);
  ASSERT_EQ(ReadKeyHexFile(publicPath.c_str(), publicDer), FsError::kNone);
  // Deriving the public key again from the private file shows that the two files belong to one
  // pair and that the modulus has the full 2048 bits.
  EXPECT_EQ(RsaPublicKeyFromPrivate(privateDer, derived), 2048);
  EXPECT_EQ(derived, publicDer);

  // Too few bits or a missing path: nothing made.
  EXPECT_EQ(GenerateRsaKeyFiles(1024, privatePath.c_str(), publicPath.c_str(), nullptr), -1);
  EXPECT_EQ(GenerateRsaKeyFiles(2048, "", publicPath.c_str(), nullptr), -1);
  // The private path was valid in the first refused call, so unchanged content shows that the bit
  // count is checked before anything is written.
  EXPECT_EQ(ReadTestFile(privatePath), privateHex);
}

TEST(RsaKeyFiles, NeverReplacesAKeyWhenAskedNotTo) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("key.hex");
  ASSERT_TRUE(WriteTestFile(path, "ABCD"));
  const std::vector<unsigned char> der = {1, 2, 3};
  EXPECT_EQ(WriteKeyHexFile(path.c_str(), der, FsRenameMode::kNoReplace), FsError::kExists);
  EXPECT_EQ(ReadTestFile(path), "ABCD");
  // The listing would also show a temporary file left by the refused replacement.
  EXPECT_EQ(RunCommand("ls -a '" + folder.Path() + "'"), ".\n..\nkey.hex\n");  // no leftovers
  EXPECT_EQ(WriteKeyHexFile(path.c_str(), der, FsRenameMode::kReplace), FsError::kNone);
  EXPECT_EQ(ReadTestFile(path), "010203");
}

TEST(RsaKeyFiles, ReadsOnlyPrivateWellFormedKeyFiles) {
  ScopedTestFolder folder;
  std::vector<unsigned char> der;
  const std::string path = folder.Join("key.hex");

  ASSERT_TRUE(WriteTestFile(path, "0a0B\r\n"));  // either case, one line end
  // Sets the mode explicitly so that the umask of the test run has no influence.
  chmod(path.c_str(), 0644);
  ASSERT_EQ(ReadKeyHexFile(path.c_str(), der), FsError::kNone);
  EXPECT_EQ(der, (std::vector<unsigned char>{0x0A, 0x0B}));
  EXPECT_EQ(ModeOf(path), 0600u);  // others lose their access

  // In turn: no digits at all, an odd number of them, a space between pairs, and letters that are
  // no digits. der must come back empty each time.
  for (const char* bad : {"", "0A0", "0A 0B", "XYZW"}) {
    ASSERT_TRUE(WriteTestFile(path, bad));
    EXPECT_EQ(ReadKeyHexFile(path.c_str(), der), FsError::kInvalid) << bad;
    EXPECT_TRUE(der.empty());
  }
  EXPECT_EQ(ReadKeyHexFile(folder.Join("missing").c_str(), der), FsError::kNotFound);
  // The link points to a file of the same user, so the refusal comes from the link alone.
  ASSERT_EQ(symlink(path.c_str(), folder.Join("link.hex").c_str()), 0);
  EXPECT_EQ(ReadKeyHexFile(folder.Join("link.hex").c_str(), der), FsError::kAccessDenied);

  std::vector<unsigned char> publicDer;
  EXPECT_EQ(RsaPublicKeyFromPrivate(std::vector<unsigned char>{0x30, 0x03, 0x02, 0x01, 0x00},
                                    publicDer),
            -1);
  EXPECT_TRUE(publicDer.empty());
}

}  // namespace
