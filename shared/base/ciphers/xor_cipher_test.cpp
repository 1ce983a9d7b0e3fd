// Tests of CXorCipher, the one-byte XOR of kind 3.
#include "shared/base/ciphers/xor_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/base/stored_formats.h"

namespace {

TEST(XorCipher, XorsEveryByteWithTheKeyAndUndoesItself) {
  CXorCipher cipher;
  EXPECT_EQ(cipher.GetKind(), 3);
  // The length is given because of the zero byte inside: without it the string would end after
  // "data". The zero and 0xFF show that no byte value is treated as an end or a sign.
  const std::string plain("data\0file\xff", 10);
  char* encrypted = nullptr;
  int32_t encryptedLength = 0;
  ASSERT_EQ(cipher.Encrypt(10, plain.data(), &encryptedLength, &encrypted, nullptr), kCipherDone);
  ASSERT_EQ(encryptedLength, 10);
  for (int i = 0; i < 10; ++i) {
    // Both sides go through unsigned char, as a signed char would widen 0xFF to -1 and spoil the
    // comparison.
    EXPECT_EQ(static_cast<unsigned char>(encrypted[i]),
              static_cast<unsigned char>(plain[i]) ^ kXorCipherKeyByte);
  }
  EXPECT_EQ(encrypted[10], 0);

  char* decrypted = nullptr;
  int32_t decryptedLength = 0;
  int32_t capacity = 0;
  ASSERT_EQ(cipher.Decrypt(10, encrypted, &capacity, &decryptedLength, &decrypted), kCipherDone);
  EXPECT_EQ(std::string(decrypted, decryptedLength), plain);
  EXPECT_EQ(capacity, 10 + 32);
  std::free(encrypted);
  std::free(decrypted);
}

TEST(XorCipher, TakesEmptyInputAndRefusesMissingArguments) {
  CXorCipher cipher;
  char* out = nullptr;
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int32_t outLength = -1;
  int32_t capacity = 0;
  ASSERT_EQ(cipher.Decrypt(0, "", &capacity, &outLength, &out), kCipherDone);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(out[0], 0);
  std::free(out);

  EXPECT_EQ(cipher.Encrypt(4, nullptr, &outLength, &out, nullptr), kCipherBadArgument);
  EXPECT_EQ(cipher.Encrypt(-1, "abc", &outLength, &out, nullptr), kCipherBadArgument);
  EXPECT_EQ(cipher.Decrypt(3, "abc", &capacity, &outLength, nullptr), kCipherBadArgument);
  // After the free above, out still held the old address; the refused Encrypt calls set it to
  // null. The last call was given no output pointer and cannot have changed it.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
