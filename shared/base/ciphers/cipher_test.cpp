// Tests of CCipher's RSA text form with a key pair that openssl made, and of the form
// against openssl's RSA-OAEP in both directions.
#include "shared/base/ciphers/cipher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/ciphers/rsa_text_form.h"
#include "shared/base/ciphers/testing/openssl_tool.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks that what CCipher encrypts comes back unchanged, that damaged text is refused whole, and
// that openssl and the class can read each other's blocks. EncryptText and DecryptText wrap the
// two calls, free the output buffers and return plain values; LinesOf cuts a text into its hex
// lines so that tests can rearrange them. The fixture's tests share one folder of key files, made
// once, while each test loads them into a cipher of its own. CipherWithoutKeys stays outside the
// fixture because it needs a cipher that has no keys yet.
struct Decrypted {
  int32_t result;
  bool hasOutput;
  std::string text;
  int32_t capacity;
};

std::string EncryptText(CCipher& cipher, const std::string& plain) {
  char* out = nullptr;
  int32_t outLength = 0;
  int32_t result = cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &outLength,
                                  &out, "a seed that is ignored");
  EXPECT_EQ(result, kCipherDone);
  // Built from the returned length, so a wrong outLength shows up in the callers' line checks; a
  // null buffer becomes an empty text.
  std::string text = out != nullptr ? std::string(out, outLength) : std::string();
  std::free(out);
  return text;
}

Decrypted DecryptText(CCipher& cipher, const std::string& text) {
  char* out = nullptr;
  // The -7 marks an output that was never written. The damage test expects a capacity of 0, which
  // a start value of 0 would meet even if Decrypt left it alone.
  int32_t outLength = -7;
  int32_t capacity = -7;
  Decrypted decrypted;
  decrypted.result =
      cipher.Decrypt(static_cast<int32_t>(text.size()), text.data(), &capacity, &outLength, &out);
  decrypted.hasOutput = out != nullptr;
  decrypted.capacity = capacity;
  if (out != nullptr) {
    EXPECT_EQ(out[outLength], 0);
    // Assigned by length because the plaintext may hold zero bytes, at which a C string would end.
    decrypted.text.assign(out, outLength);
  }
  std::free(out);
  return decrypted;
}

// Returns the lines between the prefix and the end, without their '\n'. A last line that lacks its
// '\n' is not returned and fails the check on start.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = kRsaTextPrefixLength;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends with \\n";
  return lines;
}

std::string TestBytes(size_t count) {
  std::string bytes(count, '\0');
  // 37 is odd, so 256 bytes in a row take every value once. The first byte is 0 and the fifth is
  // 148, so even short texts hold a zero and a byte above 0x7F.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 37);  // zeros too
  return bytes;
}

// One 2048-bit key pair from openssl for the whole suite: PEM for openssl, DER for us.
class CipherRsaFormTest : public ::testing::Test {
 protected:
  // key.pem must be made first, since the other three files are derived from it. The DER files
  // have the PKCS#8 and SubjectPublicKeyInfo forms that CCipher holds; public.pem is for openssl's
  // own encryption.
  static void SetUpTestSuite() {
    folder = new ScopedTestFolder();
    const std::string pem = folder->Join("key.pem");
    ASSERT_TRUE(RunOpenssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
                           pem + "'"));
    ASSERT_TRUE(RunOpenssl("pkcs8 -topk8 -nocrypt -in '" + pem + "' -outform DER -out '" +
                           folder->Join("private.der") + "'"));
    ASSERT_TRUE(RunOpenssl("pkey -in '" + pem + "' -pubout -outform DER -out '" +
                           folder->Join("public.der") + "'"));
    ASSERT_TRUE(RunOpenssl("pkey -in '" + pem + "' -pubout -out '" + folder->Join("public.pem") +
                           "'"));
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  // Runs before each test on a new fixture object, so keys set in one test cannot reach the next.
  void SetUp() override {
    std::string privateDer = ReadTestFile(folder->Join("private.der"));
    std::string publicDer = ReadTestFile(folder->Join("public.der"));
    ASSERT_FALSE(privateDer.empty());
    ASSERT_EQ(cipher.SetPrivateKey(static_cast<int32_t>(privateDer.size()), privateDer.data()), 0);
    ASSERT_EQ(cipher.SetPublicKey(static_cast<int32_t>(publicDer.size()), publicDer.data()), 0);
  }

  // A pointer, so that the folder lives from SetUpTestSuite to TearDownTestSuite and not as long
  // as the program.
  static ScopedTestFolder* folder;
  CCipher cipher;
};

ScopedTestFolder* CipherRsaFormTest::folder = nullptr;

TEST_F(CipherRsaFormTest, RoundTripsWithOneLinePerStartedPieceOf64Bytes) {
  EXPECT_EQ(cipher.GetKind(), 0);
  // The lengths lie on both sides of the 64-byte piece limit; 300 gives (300 + 63) / 64 = 5 lines,
  // four full and one of 44 bytes.
  for (size_t length : {1u, 63u, 64u, 65u, 128u, 300u}) {
    const std::string plain = TestBytes(length);
    const std::string text = EncryptText(cipher, plain);
    ASSERT_EQ(text.compare(0, 8, "499602D2"), 0);
    std::vector<std::string> lines = LinesOf(text);
    // 64 bytes are one line, 65 two.
    EXPECT_EQ(lines.size(), (length + 63) / 64) << length;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.size(), 512u);  // 256 bytes of ciphertext for a 2048-bit key
      EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
    Decrypted decrypted = DecryptText(cipher, text);
    EXPECT_EQ(decrypted.result, kCipherDone) << length;
    EXPECT_EQ(decrypted.text, plain) << length;
    // Greater, not equal: the buffer also has to hold the zero behind the plaintext.
    EXPECT_GT(decrypted.capacity, static_cast<int32_t>(length));
  }
}

TEST_F(CipherRsaFormTest, FailsWholeOnAnyDamageAndHandsOutNothing) {
  const std::string text = EncryptText(cipher, TestBytes(130));  // pieces 64, 64, 2
  std::vector<std::string> lines = LinesOf(text);
  ASSERT_EQ(lines.size(), 3u);
  // Made with the same key, so its one line decrypts by itself. Between two other lines it is out
  // of place, as it holds 12 bytes and not 64.
  const std::string other = EncryptText(cipher, "another text");
  std::string flipped = text;
  // Changes the eleventh digit of the first line, behind the 8-character prefix. The new digit is
  // still hexadecimal, so the text stays well formed and only the decryption can refuse it.
  flipped[8 + 10] = flipped[8 + 10] == 'A' ? 'B' : 'A';
  const std::string prefix = "499602D2";

  struct Case {
    const char* name;
    std::string text;
    int32_t expected;
  };
  // Texts without the prefix or without any line expect kCipherBadArgument; once there is a line
  // to read, damage expects kCipherRejected. The cut text loses its '\n' and two digits, leaving
  // 510, and the long line has 514, so both keep an even count and only the length is wrong.
  const Case cases[] = {
      {"no prefix", text.substr(8), kCipherBadArgument},
      {"prefix only", prefix, kCipherBadArgument},
      {"empty lines only", prefix + "\n\r\n\n", kCipherBadArgument},
      {"first line damaged", flipped, kCipherRejected},
      {"short piece before the last", prefix + lines[2] + "\n" + lines[0] + "\n",
       kCipherRejected},
      {"cut inside a line", text.substr(0, text.size() - 3), kCipherRejected},
      {"junk inside a line", prefix + lines[0].substr(0, 100) + "-" + lines[0].substr(101) + "\n",
       kCipherRejected},
      {"line of another text in the middle", prefix + lines[0] + "\n" + LinesOf(other)[0] +
       "\n" + lines[2] + "\n", kCipherRejected},
      {"line too long", prefix + lines[2] + "00\n", kCipherRejected},
  };
  for (const Case& c : cases) {
    Decrypted decrypted = DecryptText(cipher, c.text);
    EXPECT_EQ(decrypted.result, c.expected) << c.name;
    // Matters most where the damage comes late: in the cut text the first two lines are intact,
    // yet none of their 128 bytes may come out.
    EXPECT_FALSE(decrypted.hasOutput) << c.name;
    EXPECT_EQ(decrypted.capacity, 0) << c.name;
  }
}

TEST_F(CipherRsaFormTest, ReadsTheVariantsThatPeersAndSettingsProduce) {
  const std::string plain = TestBytes(100);
  const std::string text = EncryptText(cipher, plain);
  std::vector<std::string> lines = LinesOf(text);
  std::string lower = text;
  // Starts behind the prefix, whose 'D' keeps its case, so that only the digits of the lines vary.
  for (size_t i = 8; i < lower.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  }
  const std::string prefix = "499602D2";
  // 100 bytes make two lines, of 64 and 36 bytes. The zero is added as a std::string of length 1,
  // since a literal would end at it; the length given to Decrypt then includes the junk.
  const std::string variants[] = {
      lower,
      prefix + lines[0] + "\r\n" + lines[1] + "\r\n",
      text.substr(0, text.size() - 1),  // settings trim the last line end
      prefix + "\n" + lines[0] + "\n\n" + lines[1],
      text + std::string(1, '\0') + "junk behind the terminator",
  };
  for (const std::string& variant : variants) {
    Decrypted decrypted = DecryptText(cipher, variant);
    EXPECT_EQ(decrypted.result, kCipherDone);
    EXPECT_EQ(decrypted.text, plain);
  }
}

TEST_F(CipherRsaFormTest, ReadsBothFormsOfAMultipleOf64Bytes) {
  // Texts written earlier end a multiple of 64 bytes with a line holding an empty piece
  // (made here by openssl); the form written now ends with the full piece. Both read.
  ASSERT_TRUE(WriteTestFile(folder->Join("empty.txt"), ""));
  ASSERT_TRUE(RunOpenssl("pkeyutl -encrypt -pubin -inkey '" + folder->Join("public.pem") + "' " +
                         kOpensslOaepSha1 + " -in '" + folder->Join("empty.txt") + "' -out '" +
                         folder->Join("empty.bin") + "'"));
  // Even an empty plaintext fills a whole block of the key's size, hence the 512 digits checked
  // next.
  const std::string emptyLine = HexTextFromBytes(ReadTestFile(folder->Join("empty.bin")));
  ASSERT_EQ(emptyLine.size(), 512u);
  for (size_t length : {64u, 128u}) {
    const std::string plain = TestBytes(length);
    const std::string text = EncryptText(cipher, plain);
    ASSERT_EQ(LinesOf(text).size(), length / 64);
    // For 64 bytes the forms are one line, and the same line followed by the empty piece; both
    // must give the same plaintext.
    for (const std::string& form : {text, text + emptyLine + "\n"}) {
      Decrypted decrypted = DecryptText(cipher, form);
      EXPECT_EQ(decrypted.result, kCipherDone) << length;
      EXPECT_EQ(decrypted.text, plain) << length;
    }
    // An empty piece ends a text; anywhere else it is damage.
    Decrypted damaged = DecryptText(cipher, "499602D2" + emptyLine + "\n" + text.substr(8));
    EXPECT_EQ(damaged.result, kCipherRejected) << length;
    EXPECT_FALSE(damaged.hasOutput);
  }
}

// OAEP puts random bytes into each block, so two encryptions of one text differ and cannot be
// compared. Each direction is therefore proved by decrypting with the other side.
TEST_F(CipherRsaFormTest, InteroperatesWithOpensslOaepSha1) {
  // Ours to openssl: every line is one RSA-OAEP block that openssl decrypts.
  const std::string plain = TestBytes(100);
  std::string joined;
  for (const std::string& line : LinesOf(EncryptText(cipher, plain))) {
    ASSERT_TRUE(WriteTestFile(folder->Join("block.bin"), DerFromHexText(line)));
    ASSERT_TRUE(RunOpenssl("pkeyutl -decrypt -inkey '" + folder->Join("key.pem") + "' " +
                           kOpensslOaepSha1 + " -in '" + folder->Join("block.bin") +
                           "' -out '" + folder->Join("block.out") + "'"));
    // Added in line order, 64 bytes and then 36, so the comparison also proves that the pieces
    // stand in the order of the plaintext.
    joined += ReadTestFile(folder->Join("block.out"));
  }
  EXPECT_EQ(joined, plain);

  // openssl to ours: a block from openssl's encryption, written in the text form.
  const std::string secret = "a password the admin client encrypted";
  ASSERT_TRUE(WriteTestFile(folder->Join("secret.txt"), secret));
  ASSERT_TRUE(RunOpenssl("pkeyutl -encrypt -pubin -inkey '" + folder->Join("public.pem") + "' " +
                         kOpensslOaepSha1 + " -in '" + folder->Join("secret.txt") + "' -out '" +
                         folder->Join("secret.bin") + "'"));
  const std::string block = ReadTestFile(folder->Join("secret.bin"));
  // One block of a 2048-bit key. The secret has 37 bytes and fits a single piece, so one line
  // makes a complete text.
  ASSERT_EQ(block.size(), 256u);
  Decrypted decrypted = DecryptText(cipher, "499602D2" + HexTextFromBytes(block) + "\n");
  EXPECT_EQ(decrypted.result, kCipherDone);
  EXPECT_EQ(decrypted.text, secret);
}

TEST(CipherWithoutKeys, AnswersTheMissingKeyAndArgumentCodes) {
  CCipher cipher;
  char* out = nullptr;
  int32_t outLength = 0;
  int32_t capacity = 0;
  EXPECT_EQ(cipher.Encrypt(3, "abc", &outLength, &out, nullptr), kCipherNoPublicKey);
  // The text has the prefix and a line with one byte in hex, so it is not a bad argument and the
  // missing key decides the code.
  EXPECT_EQ(cipher.Decrypt(10, "499602D2AB", &capacity, &outLength, &out), kCipherNoPrivateKey);
  EXPECT_EQ(cipher.SetPublicKey(0, "x"), -1);
  EXPECT_EQ(cipher.SetPrivateKey(5, nullptr), -1);

  // Bytes the library cannot use as keys count as no key.
  EXPECT_EQ(cipher.SetPublicKey(5, "bogus"), 0);
  // The setter answers 0 because it does not look inside the key; the two calls below show where
  // that comes out.
  EXPECT_EQ(cipher.SetPrivateKey(5, "bogus"), 0);
  EXPECT_EQ(cipher.Encrypt(3, "abc", &outLength, &out, nullptr), kCipherNoPublicKey);
  EXPECT_EQ(cipher.Decrypt(10, "499602D2AB", &capacity, &outLength, &out), kCipherNoPrivateKey);
  EXPECT_EQ(out, nullptr);
}

// Uses the fixture with both keys loaded, so a missing key cannot be the cause of a refusal.
TEST_F(CipherRsaFormTest, RejectsMissingArguments) {
  char* out = nullptr;
  int32_t outLength = 0;
  int32_t capacity = 0;
  EXPECT_EQ(cipher.Encrypt(3, nullptr, &outLength, &out, nullptr), kCipherBadArgument);
  EXPECT_EQ(cipher.Encrypt(0, "abc", &outLength, &out, nullptr), kCipherBadArgument);
  EXPECT_EQ(cipher.Encrypt(3, "abc", &outLength, nullptr, nullptr), kCipherBadArgument);
  EXPECT_EQ(cipher.Decrypt(0, "499602D2", &capacity, &outLength, &out), kCipherBadArgument);
  EXPECT_EQ(cipher.Decrypt(8, "499602D2", &capacity, &outLength, nullptr), kCipherBadArgument);
  // One pointer serves all the calls, so this shows that none of them left a buffer behind to be
  // freed.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
