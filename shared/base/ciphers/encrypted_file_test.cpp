// Tests of CEncryptedFile and ProbeEncryptedFileKind: the header, each kind's round trip,
// appending, and files that are plain, short, damaged, cut or of another kind.
#include "shared/base/ciphers/encrypted_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/base/ciphers/pass_phrase_cipher.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/stored_formats.h"
#include "shared/base/strings/str.h"

namespace {

// Exercises the container through real files in a scoped folder that also holds the key pair. The
// helpers build a new cipher and a new container object for each read or write, so whatever a test
// reads back has come from the disk and not from state kept in memory. Tests write a file through
// the container or place raw bytes there directly, then compare the stored bytes, the returned
// counts and the decrypted text. Refused writes are checked for leaving the old content as it was.
std::unique_ptr<CCipher> MakeCipher(int32_t kind, const char* passPhrase = "pass phrase") {
  switch (kind) {
    case 2:
      return std::make_unique<CRsaPairCipher>();
    case 3:
      return std::make_unique<CXorCipher>();
    default:
      return std::make_unique<CPassPhraseCipher>(passPhrase, 1);
  }
}

// The decrypted content, or "<null>".
std::string ReadWith(const std::string& path, std::unique_ptr<CCipher> cipher) {
  CEncryptedFile file(path.c_str(), std::move(cipher));
  std::unique_ptr<CStr> text = file.Read();
  // Built with the explicit length, so zero bytes inside the content survive; an empty result
  // stays distinct from "<null>".
  return text == nullptr ? "<null>" : std::string(text->GetTextOrEmpty(), text->GetLength());
}

int32_t WriteWith(const std::string& path, std::unique_ptr<CCipher> cipher,
                  const std::string& text, const char* mode) {
  CEncryptedFile file(path.c_str(), std::move(cipher));
  // The length is passed along because the text may contain zero bytes.
  CStr content(static_cast<int32_t>(text.size()), text.data());
  return file.Write(content, mode);
}

class EncryptedFileTest : public ::testing::Test {
 protected:
  // Joins the two texts as they stand and adds no separator of its own.
  std::string PathOf(const char* name) const { return folder.Path() + name; }
  ScopedCipherDataFolder folder;  // the kind-2 key pair lives here
};

TEST_F(EncryptedFileTest, WritesTheHeaderAndTheCipherOutputOfEachKind) {
  // The length 30 is given because a plain C string would end at the embedded zero, after 18
  // characters.
  const std::string plain("line one\r\nline two\0with a zero", 30);
  struct Case {
    int32_t kind;
    const char* header;
    const char* bodyStart;  // what the cipher's output begins with
  };
  const Case cases[] = {
      {2, "ENCRYPTED.V001.02", "499602D2"},
      {3, "ENCRYPTED.V001.03", nullptr},
      {4, "ENCRYPTED.V001.04", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = PathOf("file.enc");
    // Each round reuses one path, so "wb" must replace the previous kind's file completely for the
    // size check to hold.
    int32_t written = WriteWith(path, MakeCipher(c.kind), plain, "wb");
    const std::string stored = ReadTestFile(path);
    EXPECT_EQ(written, static_cast<int32_t>(stored.size())) << c.kind;
    EXPECT_EQ(stored.substr(0, 17), c.header);
    EXPECT_STREQ(HeaderForKind(c.kind), c.header);
    // Only kind 2 has a fixed beginning to compare; the null entries skip this check.
    if (c.bodyStart != nullptr) {
      EXPECT_EQ(stored.substr(17, 8), c.bodyStart);
    }
    if (c.kind == 3) {
      // XOR output is as long as its input: 17 + 30 = 47 bytes, the first body byte being 'l'
      // xor-ed with the key byte.
      ASSERT_EQ(stored.size(), 17 + plain.size());
      EXPECT_EQ(static_cast<unsigned char>(stored[17]),
                static_cast<unsigned char>(plain[0]) ^ kXorCipherKeyByte);
    }
    EXPECT_EQ(ReadWith(path, MakeCipher(c.kind)), plain) << c.kind;
  }
  EXPECT_EQ(HeaderForKind(0), nullptr);
  EXPECT_EQ(HeaderForKind(5), nullptr);
}

TEST_F(EncryptedFileTest, ANullCipherMeansTheInstallationRsaPair) {
  const std::string path = PathOf("default.enc");
  ASSERT_GT(WriteWith(path, nullptr, "value", "wb"), 0);
  EXPECT_EQ(ReadTestFile(path).substr(0, 17), "ENCRYPTED.V001.02");
  EXPECT_EQ(ReadWith(path, nullptr), "value");
  // An explicitly made kind-2 cipher reads what the default one wrote, which shows that both use
  // the same key pair.
  EXPECT_EQ(ReadWith(path, MakeCipher(2)), "value");
}

TEST_F(EncryptedFileTest, ReadsOnlyWholeFilesOfItsOwnKind) {
  // Files of every kind, to damage and to read with the wrong cipher.
  for (int32_t kind : {2, 3, 4}) {
    // 150 characters make the kind-2 text span several lines (64 + 64 + 22), which the cutting
    // cases below rely on.
    ASSERT_GT(WriteWith(PathOf(("k" + std::to_string(kind)).c_str()), MakeCipher(kind),
                        std::string(150, 'x'), "wb"),
              0);
  }
  const std::string k2 = ReadTestFile(PathOf("k2"));
  const std::string k3 = ReadTestFile(PathOf("k3"));
  const std::string k4 = ReadTestFile(PathOf("k4"));
  std::string k4Flipped = k4;
  // Index 100 lies past the 17 header bytes, so the damage hits the cipher's output and the header
  // still matches.
  k4Flipped[100] = static_cast<char>(k4Flipped[100] ^ 1);
  // The search starts one before the last character, so a newline ending the file is not the one
  // found; adding 1 gives the start of the last line. Cutting there keeps two full lines, 2 * 64 =
  // 128 characters of the plaintext.
  const size_t k2LastLine = k2.rfind('\n', k2.size() - 2) + 1;

  struct Case {
    const char* name;
    std::string content;
    int32_t kind;
    std::string expected;
  };
  // The header-only files differ by kind: the XOR cipher turns zero bytes into an empty text,
  // while the RSA form does not accept them. The lower-case case swaps only the header and keeps
  // the stored body, hence substr(17).
  const Case cases[] = {
      {"plain file", "just some text that is long enough", 3, "<null>"},
      {"shorter than the marker", "ENCRYPTED", 3, "<null>"},
      {"marker without suffix", "ENCRYPTED.V001.0", 3, "<null>"},
      {"header only, kind 2", "ENCRYPTED.V001.02", 2, "<null>"},
      {"header only, kind 3", "ENCRYPTED.V001.03", 3, ""},
      {"lower-case marker", "encrypted.v001.03" + k3.substr(17), 3, std::string(150, 'x')},
      {"kind-2 file read as kind 3", k2, 3, "<null>"},
      {"kind-3 file read as kind 2", k3, 2, "<null>"},
      {"kind-4 file read as kind 3", k4, 3, "<null>"},
      {"kind digit changed", "ENCRYPTED.V001.05" + k4.substr(17), 4, "<null>"},
      // The RSA form's pieces are independent: cut after a full line, the rest reads.
      {"kind 2 cut at a line boundary", k2.substr(0, k2LastLine), 2, std::string(128, 'x')},
      {"kind 2 cut inside a line", k2.substr(0, k2.size() - 40), 2, "<null>"},
      {"kind 4 with a flipped byte", k4Flipped, 4, "<null>"},
      {"kind 4 cut short", k4.substr(0, k4.size() - 2), 4, "<null>"},
  };
  for (const Case& c : cases) {
    const std::string path = PathOf("case.enc");
    ASSERT_TRUE(WriteTestFile(path, c.content));
    EXPECT_EQ(ReadWith(path, MakeCipher(c.kind)), c.expected) << c.name;
  }
  // The header matches here, so it is the cipher itself that must reject the wrong phrase.
  EXPECT_EQ(ReadWith(PathOf("k4"), MakeCipher(4, "wrong phrase")), "<null>");
  EXPECT_EQ(ReadWith(PathOf("missing"), MakeCipher(3)), "<null>");
}

TEST_F(EncryptedFileTest, AppendsOnlyXorOutputAndOnlyToItsOwnKind) {
  const std::string path = PathOf("tokens.dat");
  // The file does not exist yet, so the count includes the header; the next append returns only
  // its own 7 bytes.
  EXPECT_EQ(WriteWith(path, MakeCipher(3), "first;", "ab"), 17 + 6);
  EXPECT_EQ(WriteWith(path, MakeCipher(3), "second;", "ab"), 7);
  EXPECT_EQ(ReadTestFile(path).size(), 17u + 13u);
  EXPECT_EQ(ReadWith(path, MakeCipher(3)), "first;second;");

  // An empty file gets the header first.
  ASSERT_TRUE(WriteTestFile(PathOf("empty.dat"), ""));
  // One byte of text after a new header: 17 + 1 = 18.
  EXPECT_EQ(WriteWith(PathOf("empty.dat"), MakeCipher(3), "x", "ab"), 18);
  EXPECT_EQ(ReadWith(PathOf("empty.dat"), MakeCipher(3)), "x");

  // Joined RSA or pass-phrase outputs would not read back: refused, file untouched.
  for (int32_t kind : {2, 4}) {
    const std::string other = PathOf(("other" + std::to_string(kind)).c_str());
    ASSERT_GT(WriteWith(other, MakeCipher(kind), "one", "wb"), 0);
    // A return of 0 alone would not show that the file was left alone, so its bytes are compared
    // as well.
    const std::string before = ReadTestFile(other);
    EXPECT_EQ(WriteWith(other, MakeCipher(kind), "two", "ab"), 0) << kind;
    EXPECT_EQ(ReadTestFile(other), before);
    EXPECT_EQ(ReadWith(other, MakeCipher(kind)), "one");
  }
  // Nor are XOR bytes appended to a plain file or to a file of another kind.
  ASSERT_TRUE(WriteTestFile(PathOf("plain.txt"), "plain text"));
  EXPECT_EQ(WriteWith(PathOf("plain.txt"), MakeCipher(3), "x", "ab"), 0);
  EXPECT_EQ(ReadTestFile(PathOf("plain.txt")), "plain text");
  // "other2" is the kind-2 file left by the loop above; its marker matches but its suffix does
  // not.
  EXPECT_EQ(WriteWith(PathOf("other2"), MakeCipher(3), "x", "ab"), 0);
}

TEST_F(EncryptedFileTest, RefusesModesThatWouldLeaveOldBytesBehind) {
  const std::string path = PathOf("config.enc");
  ASSERT_GT(WriteWith(path, MakeCipher(3), "a long first version", "wb"), 0);
  // The cast gives all the list's elements one type; a bare nullptr would stop the type from being
  // deduced. Opened with "r+", a 22-byte image would cover only the start of the 37 bytes stored
  // here.
  for (const char* mode : {"rb+", "r+", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(WriteWith(path, MakeCipher(3), "short", mode), 0);
  }
  EXPECT_EQ(ReadWith(path, MakeCipher(3)), "a long first version");
  // A cipher without a kind of its own has no header to write.
  EXPECT_EQ(WriteWith(path, std::make_unique<CCipher>(), "x", "wb"), 0);
  // Nothing to encrypt for kind 2: nothing written.
  EXPECT_EQ(WriteWith(PathOf("empty2.enc"), MakeCipher(2), "", "wb"), 0);
}

TEST_F(EncryptedFileTest, ProbeTellsPlainFilesFromContainers) {
  struct Case {
    const char* content;
    int32_t expected;
  };
  // The marker alone decides between 0 and the rest: 12 characters are too few for it, while a cut
  // suffix or a '-' in place of the '.' still counts as a container and gives -1.
  const Case cases[] = {
      {"plain text, long enough", 0},
      {"ENCRYPTED.V0", 0},                   // shorter than the marker
      {"ENCRYPTED.V001.02499602D2", 2},
      {"encrypted.v001.03xx", 3},
      {"ENCRYPTED.V001.01", 1},
      {"ENCRYPTED.V001.04AB", -1},           // callers only tell 0 from non-zero
      {"ENCRYPTED.V001.0", -1},
      {"ENCRYPTED.V001-03", -1},
  };
  for (const Case& c : cases) {
    const std::string path = PathOf("probe");
    ASSERT_TRUE(WriteTestFile(path, c.content));
    EXPECT_EQ(ProbeEncryptedFileKind(path.c_str()), c.expected) << c.content;
  }
  // A file that cannot be opened counts as plain, and so does a null path.
  EXPECT_EQ(ProbeEncryptedFileKind(PathOf("missing").c_str()), 0);
  EXPECT_EQ(ProbeEncryptedFileKind(nullptr), 0);
}

}  // namespace
