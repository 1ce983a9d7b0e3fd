// Tests of CRsaPairCipher with the installation's key pair: round trips, openssl with the
// key files in the data folder, first use from several threads, no usable folder.
#include "shared/base/ciphers/rsa_pair_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/ciphers/testing/openssl_tool.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/stored_formats.h"

namespace {

// Copies the cipher's malloc'ed buffer into a string by its reported length and frees it. A call
// that hands out no buffer gives an empty string, since out starts as null and free accepts null;
// a test that must tell failure from an empty text passes result.
std::string Encrypt(CCipher& cipher, const std::string& plain, int32_t* result = nullptr) {
  char* out = nullptr;
  int32_t outLength = 0;
  int32_t code = cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &outLength,
                                &out, nullptr);
  if (result != nullptr) *result = code;
  std::string text = out != nullptr ? std::string(out, outLength) : std::string();
  std::free(out);
  return text;
}

// The counterpart of Encrypt above, with the same ownership of the buffer. The capacity is asked
// for only because the call takes it, and is not checked.
std::string Decrypt(CCipher& cipher, const std::string& text, int32_t* result = nullptr) {
  char* out = nullptr;
  int32_t outLength = 0;
  int32_t capacity = 0;
  int32_t code = cipher.Decrypt(static_cast<int32_t>(text.size()), text.data(), &capacity,
                                &outLength, &out);
  if (result != nullptr) *result = code;
  std::string plain = out != nullptr ? std::string(out, outLength) : std::string();
  std::free(out);
  return plain;
}

TEST(RsaPairCipher, UsesTheInstallationKeyPairThatOpensslReadsToo) {
  ScopedCipherDataFolder folder;
  CRsaPairCipher cipher;
  EXPECT_EQ(cipher.GetKind(), 2);
  const std::string secret = "protected configuration value";
  const std::string text = Encrypt(cipher, secret);
  EXPECT_EQ(Decrypt(cipher, text), secret);
  // A second object reads the same pair.
  CRsaPairCipher again;
  EXPECT_EQ(Decrypt(again, text), secret);

  // The key files hold standard DER: openssl decrypts our line with the private key...
  const std::string privateDer =
      DerFromHexText(ReadTestFile(folder.DataPath() + kCipherPrivateKeyFileName));
  const std::string publicDer =
      DerFromHexText(ReadTestFile(folder.DataPath() + kCipherPublicKeyFileName));
  // DerFromHexText answers an empty string for text that is not hexadecimal, so a badly written
  // key file stops the test here and not as an unclear openssl failure.
  ASSERT_FALSE(privateDer.empty());
  ASSERT_FALSE(publicDer.empty());
  ASSERT_TRUE(WriteTestFile(folder.Path() + "private.der", privateDer));
  ASSERT_TRUE(WriteTestFile(folder.Path() + "public.der", publicDer));
  // The 29-byte secret fits in one piece, so the text is the 8 prefix characters, one line and its
  // "\n". Taking 9 off the size leaves only the line's hexadecimal.
  const std::string line = text.substr(8, text.size() - 9);
  ASSERT_TRUE(WriteTestFile(folder.Path() + "block.bin", DerFromHexText(line)));
  ASSERT_TRUE(RunOpenssl("pkeyutl -decrypt -keyform DER -inkey '" + folder.Path() +
                         "private.der' " + kOpensslOaepSha1 + " -in '" + folder.Path() +
                         "block.bin' -out '" + folder.Path() + "block.out'"));
  EXPECT_EQ(ReadTestFile(folder.Path() + "block.out"), secret);

  // ...and a peer that has the public key file encrypts for us with openssl.
  ASSERT_TRUE(WriteTestFile(folder.Path() + "password.txt", "admin password"));
  ASSERT_TRUE(RunOpenssl("pkeyutl -encrypt -pubin -keyform DER -inkey '" + folder.Path() +
                         "public.der' " + kOpensslOaepSha1 + " -in '" + folder.Path() +
                         "password.txt' -out '" + folder.Path() + "password.bin'"));
  const std::string block = ReadTestFile(folder.Path() + "password.bin");
  // The text is put together by hand as prefix and one line, without the closing "\n" that the
  // last line may lack.
  EXPECT_EQ(Decrypt(cipher, "499602D2" + HexTextFromBytes(block)), "admin password");
}

TEST(RsaPairCipher, ObjectsMadeAtOnceOnAFreshInstallationShareOnePair) {
  ScopedCipherDataFolder folder;
  constexpr int kThreads = 6;
  // Sized before the threads start, so the vector never reallocates under them, and each thread
  // writes only its own element; no lock is needed.
  std::vector<std::unique_ptr<CRsaPairCipher>> ciphers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&ciphers, i] { ciphers[i] = std::make_unique<CRsaPairCipher>(); });
  }
  for (std::thread& thread : threads) thread.join();
  // One object encrypts and each of the six decrypts, which works only if none of them ended up
  // with a key pair of its own.
  const std::string text = Encrypt(*ciphers[0], "shared");
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(Decrypt(*ciphers[i], text), "shared") << i;
}

TEST(RsaPairCipher, HasNoKeysWhenTheDataFolderCannotBeUsed) {
  ScopedTestFolder folder;
  // A regular file stands where the data path needs a folder, so "file/data" can neither exist nor
  // be created.
  ASSERT_TRUE(WriteTestFile(folder.Join("file"), "not a folder"));
  SetCipherDataFolder(folder.Join("file/data").c_str());
  CRsaPairCipher cipher;
  int32_t result = 0;
  Encrypt(cipher, "text", &result);
  EXPECT_EQ(result, kCipherNoPublicKey);
  // The text has a valid prefix and a line, so the code expected is the one for the missing key
  // and not the one for a text without the form.
  EXPECT_EQ(Decrypt(cipher, "499602D2AB\n", &result), "");
  EXPECT_EQ(result, kCipherNoPrivateKey);
  // No ScopedCipherDataFolder is used here, so the default is restored by hand. The checks after
  // the folder is set are EXPECTs, which carry on after a failure and still reach this line.
  SetCipherDataFolder(nullptr);
}

}  // namespace
