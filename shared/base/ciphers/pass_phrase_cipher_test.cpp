// Tests of CPassPhraseCipher (kind 4): round trips in both text forms, wrong and missing
// pass phrases, the check header, and that no change to a ciphertext goes unnoticed.
#include "shared/base/ciphers/pass_phrase_cipher.h"

#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/base/strings/str.h"

namespace {

// Exercises the pass phrase cipher through its public calls, on hexadecimal text and on raw CStr
// values. EncryptHex and DecryptHex wrap the pointer interface: they copy the output into a
// std::string and free the buffer, so the tests compare plain values. hasOutput is kept apart from
// text because a successful decryption of nothing also gives an empty text, while a failed one
// must give no buffer at all.
struct Result {
  int32_t code;
  bool hasOutput;
  std::string text;
};

// The expectation does not stop the test, so a failed encryption is reported and then yields an
// empty string.
std::string EncryptHex(CCipher& cipher, const std::string& plain) {
  char* out = nullptr;
  int32_t outLength = 0;
  EXPECT_EQ(cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &outLength, &out,
                           nullptr),
            kCipherDone);
  std::string text = out != nullptr ? std::string(out, outLength) : std::string();
  std::free(out);
  return text;
}

Result DecryptHex(CCipher& cipher, const std::string& text) {
  char* out = nullptr;
  int32_t outLength = 0;
  int32_t capacity = 0;
  Result result;
  result.code = cipher.Decrypt(static_cast<int32_t>(text.size()), text.data(), &capacity,
                               &outLength, &out);
  result.hasOutput = out != nullptr;
  if (out != nullptr) {
    // Checks what HandOver promises: the capacity counts the terminator, and the terminator stands
    // right behind the data.
    EXPECT_EQ(capacity, outLength + 1);
    EXPECT_EQ(out[outLength], 0);
    result.text.assign(out, outLength);
  }
  std::free(out);
  return result;
}

TEST(PassPhraseCipher, RoundTripsAsHexTextAndAsRawBytes) {
  CPassPhraseCipher cipher("correct horse", 1);
  EXPECT_EQ(cipher.GetKind(), 4);
  // The three inputs are an empty one, one of 17 bytes with a zero byte inside that would cut a C
  // string after 10, and one that spans many AES blocks.
  for (const std::string& plain : {std::string(), std::string("[settings]\0pass=x", 17),
                                   std::string(5000, 'z')}) {
    const std::string text = EncryptHex(cipher, plain);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Salt, key check, then at least the 85-byte check header in AES blocks.
    EXPECT_GE(text.size(), 2u * (8 + 16 + 96));
    Result decrypted = DecryptHex(cipher, text);
    EXPECT_EQ(decrypted.code, kCipherDone);
    EXPECT_EQ(decrypted.text, plain);

    CStr in(static_cast<int32_t>(plain.size()), plain.data());
    CStr raw;
    ASSERT_EQ(cipher.EncryptText(in, raw), kCipherDone);
    // The old content must be gone afterwards, also when the plaintext is empty.
    CStr back("stale content");
    ASSERT_EQ(cipher.DecryptText(raw, back, 0), kCipherDone);
    EXPECT_EQ(std::string(back.GetTextOrEmpty(), back.GetLength()), plain);
    CStr hexIn(static_cast<int32_t>(text.size()), text.data());
    ASSERT_EQ(cipher.DecryptText(hexIn, back, 1), kCipherDone);
    EXPECT_EQ(std::string(back.GetTextOrEmpty(), back.GetLength()), plain);
  }
}

TEST(PassPhraseCipher, RefusesWrongAndMissingPassPhrases) {
  CPassPhraseCipher right("correct horse", 1);
  const std::string text = EncryptHex(right, "secret settings");
  // One letter short, so a pass phrase that is merely a prefix of the right one is refused as
  // well.
  CPassPhraseCipher wrong("correct hors", 1);
  Result decrypted = DecryptHex(wrong, text);
  EXPECT_EQ(decrypted.code, kCipherBadPassPhrase);
  EXPECT_FALSE(decrypted.hasOutput);

  for (const char* missing : {static_cast<const char*>(nullptr), ""}) {
    CPassPhraseCipher none(missing, 1);
    char* out = nullptr;
    int32_t outLength = 0;
    EXPECT_EQ(none.Encrypt(4, "data", &outLength, &out, nullptr), kCipherBadPassPhrase);
    EXPECT_EQ(DecryptHex(none, text).code, kCipherBadPassPhrase);
    CStr in("data");
    CStr out2;
    EXPECT_EQ(none.EncryptText(in, out2), kCipherBadPassPhrase);
    EXPECT_EQ(none.DecryptText(in, out2, 0), kCipherBadPassPhrase);
  }
}

TEST(PassPhraseCipher, RefusesDataWithoutTheCheckHeader) {
  // Right pass phrase, intact MAC, but not written by this cipher.
  std::string text;
  CryptoPP::DefaultEncryptorWithMAC foreign(
      "correct horse", new CryptoPP::HexEncoder(new CryptoPP::StringSink(text)));
  // These 15 bytes are fewer than the check header has, so DecryptRaw refuses them at its length
  // test, after the key check and MAC have passed.
  foreign.Put(reinterpret_cast<const CryptoPP::byte*>("no check header"), 15);
  foreign.MessageEnd();
  CPassPhraseCipher cipher("correct horse", 1);
  Result decrypted = DecryptHex(cipher, text);
  EXPECT_EQ(decrypted.code, kCipherBadPassPhrase);
  EXPECT_FALSE(decrypted.hasOutput);
}

TEST(PassPhraseCipher, FailsOnEveryChangedOrMissingByte) {
  CPassPhraseCipher cipher("correct horse", 1);
  const std::string text = EncryptHex(cipher, "value=1");
  // Flipping \x01 turns '0' into '1', still a digit, so decryption itself must notice it, but 'A'
  // into '@', which the hexadecimal reader refuses. The code is only required to differ from
  // kCipherDone, because a damaged key check and a damaged MAC give different results.
  for (size_t i = 0; i < text.size(); ++i) {
    for (char flip : {'\x01', '\x20'}) {  // \x20 turns a digit letter's case
      std::string damaged = text;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      Result decrypted = DecryptHex(cipher, damaged);
      EXPECT_NE(decrypted.code, kCipherDone) << "byte " << i;
      EXPECT_FALSE(decrypted.hasOutput) << "byte " << i;
    }
  }
  // Steps of 7 give both odd cuts, which split a digit pair, and even ones, which leave
  // well-formed but incomplete text; the first cut is the empty text.
  for (size_t length = 0; length < text.size(); length += 7) {
    Result decrypted = DecryptHex(cipher, text.substr(0, length));
    EXPECT_NE(decrypted.code, kCipherDone) << "cut to " << length;
    EXPECT_FALSE(decrypted.hasOutput);
  }
  // The two digits decode to one extra byte, so the ciphertext no longer consists of whole blocks.
  EXPECT_EQ(DecryptHex(cipher, text + "00").code, kCipherRejected);
}

}  // namespace
