// Tests of CCompressedStr: the framing, the kinds and dictionaries, streams made by
// Python's zlib and read by it, and hostile headers and streams that must fail cleanly.
#include "shared/base/compression/compressed_str.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/base/stored_formats.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Copies by length, so zero bytes inside the content survive. A null buffer also reads as the
// empty string, so a test that must tell the two apart has to look at GetData() itself.
std::string Content(const CStr& text) {
  return text.GetData() == nullptr ? std::string()
                                   : std::string(text.GetData(), text.GetLength());
}

// Passes the size explicitly, which keeps embedded zero bytes; the binary headers and streams
// below depend on that.
void SetContent(CStr& text, const std::string& bytes) {
  text.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
}

// Takes two digits at a time: "4a6f" gives the bytes 4A and 6F. An odd last digit is dropped, and
// an empty text gives an empty string, which the callers turn into a null dictionary.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A length as the compressed form stores it ("%10d").
std::string LengthField(int value) {
  // Ten is a minimum width: 3 becomes nine blanks and a "3", and the largest int fills the field
  // exactly. The buffer has room to spare even for the 11 characters of the most negative int.
  char text[24];
  snprintf(text, sizeof text, "%10d", value);
  return text;
}

// A compressed form with its length field replaced (the form's own kind decides where
// the field lies).
std::string WithLengthField(const std::string& framed, const std::string& field) {
  std::string changed = framed;
  // The field starts right behind the 8-byte marker for kind 1 and one byte later otherwise,
  // behind the kind byte. The new field must be 10 characters long as well, or the zero byte and
  // the stream behind it would shift.
  size_t at = framed.compare(0, 8, kCompressedMarkerPlain) == 0 ? 8 : 9;
  changed.replace(at, 10, field);
  return changed;
}

// Returns the whole framed form, header included. The check is EXPECT because ASSERT cannot be
// used in a function that returns a value; after a failed Compress the caller therefore goes on
// with the plain text.
std::string Compressed(const std::string& plain, int32_t kind, int32_t level = -1,
                       const std::string& dictionary = std::string()) {
  CCompressedStr text;
  SetContent(text, plain);
  int32_t result = text.Compress(kind, level, static_cast<int32_t>(dictionary.size()),
                                 dictionary.empty() ? nullptr : dictionary.data());
  EXPECT_EQ(result, kCompressOk);
  return Content(text);
}

// Decompress of the bytes must fail with `expected` and leave them untouched.
void ExpectDecompressFails(const std::string& framed, int32_t expected,
                           const std::string& dictionary = std::string(),
                           int32_t maximumLength = kMaxDecompressedLength) {
  CCompressedStr text;
  SetContent(text, framed);
  EXPECT_EQ(text.Decompress(static_cast<int32_t>(dictionary.size()),
                            dictionary.empty() ? nullptr : dictionary.data(), maximumLength),
            expected);
  // Every refusal passes through this comparison, so each failing case also proves that the
  // content is replaced only on success.
  EXPECT_EQ(Content(text), framed);
}

// Gives the same 1161 bytes on each call (three copies of a 387-byte message), so a test can call
// it again for the expected value instead of keeping a copy.
std::string MailText() {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text +=
        "Received: from mail.example.org (mail.example.org [192.0.2.7])\r\n"
        "\tby mx.example.net (Postfix) with ESMTP id 4F2A81C0042\r\n"
        "Message-ID: <20250617190300.4711@mail.example.org>\r\n"
        "From: \"Alice Example\" <alice@example.org>\r\nTo: bob@example.net\r\n"
        "Subject: Re: Invoice\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\nHello Bob, best regards, Alice\r\n";
  }
  return text;
}

// Bytes that compress poorly: a fixed pseudo-random sequence.
std::string NoisyBytes(size_t count) {
  std::string bytes(count, 0);
  // A xorshift generator: the start value must not be 0, because shifts and XORs would then yield
  // 0 forever. Each step keeps the low byte of the state, so a given count yields the same bytes
  // in every run.
  uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

TEST(CompressedStrDictionary, IsTheStoredOne) {
  // Kind-3 data on disk depends on every byte: a change here is a broken stored format.
  EXPECT_EQ(kCompressionDictionaryLength, 7043);
  // Equal to the constant only if the dictionary holds no zero byte before its end.
  EXPECT_EQ(strlen(kCompressionDictionary), 7043u);
  uLong adler = adler32(1, reinterpret_cast<const Bytef*>(kCompressionDictionary),
                        kCompressionDictionaryLength);
  // zlib stores this Adler-32 of the dictionary in each stream that uses one and compares it when
  // inflating, so a different value here means that existing streams reject the dictionary.
  EXPECT_EQ(adler, 0x77D72245u);
}

TEST(CompressedStr, KindOneFormOfAbc) {
  CCompressedStr text;
  SetContent(text, "abc");
  ASSERT_EQ(text.Compress(kCompressPlain), kCompressOk);
  std::string form = Content(text);
  // Marker (8), nine blanks and the "3" (10), zero byte (1): 19 bytes. The explicit count is
  // needed because a string built from the bare literal would stop before the zero.
  EXPECT_EQ(form.substr(0, 19), std::string("191605D2         3\0", 19));
  EXPECT_EQ(text.GetKind(), 1);
  EXPECT_TRUE(text.IsCompressed());

  ASSERT_EQ(text.Decompress(), kCompressOk);
  EXPECT_EQ(Content(text), "abc");
  EXPECT_EQ(text.GetLength(), 3);
  // The stored length 3 plus the 256 spare bytes.
  EXPECT_EQ(text.GetCapacity(), 259);
  EXPECT_EQ(text.GetData()[3], 0);
}

TEST(CompressedStr, KindThreeUsesTheBuiltInDictionary) {
  std::string mail = MailText();
  std::string form = Compressed(mail, kCompressBuiltInDictionary);
  EXPECT_EQ(form.substr(0, 9), std::string("59662D2T\x03", 9));
  // Eleven bytes from offset 9: the ten characters of the length and the zero byte, so the stream
  // starts at offset 20.
  EXPECT_EQ(form.substr(9, 11), LengthField(static_cast<int>(mail.size())) + '\0');
  // The dictionary is what makes short mail texts small.
  EXPECT_LT(form.size() + 60, Compressed(mail, kCompressPlain).size());

  CCompressedStr text;
  SetContent(text, form);
  EXPECT_TRUE(text.IsCompressed());
  EXPECT_EQ(text.GetKind(), 3);
  ASSERT_EQ(text.Decompress(), kCompressOk);
  EXPECT_EQ(Content(text), mail);
}

TEST(CompressedStr, RoundTripsAcrossKindsAndContents) {
  const std::string dictionary = "invoice payment reminder account Received: from";
  // One byte, zero bytes only, text, data that hardly shrinks, and a 3 MB run followed by noise.
  // The zeros would expose code that measures content up to a terminator.
  const std::vector<std::string> contents = {
      "x", std::string("\0\0\0", 3), MailText(), NoisyBytes(100000),
      std::string(3 << 20, 'a') + NoisyBytes(5000)};
  struct Case {
    int32_t kind;
    int32_t level;
    std::string dictionary;
  };
  // Kind 6 runs once with a dictionary and once without. Kind 77 at level 0 (stored, not shrunk)
  // stands for the kinds that Compress accepts and Decompress refuses.
  const Case cases[] = {{1, -1, ""}, {1, 1, ""}, {3, -1, ""}, {6, 1, dictionary}, {6, 9, ""}, {77, 0, ""}};
  for (const Case& c : cases) {
    for (const std::string& plain : contents) {
      SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(plain.size()) +
                   " bytes");
      CCompressedStr text;
      SetContent(text, Compressed(plain, c.kind, c.level, c.dictionary));
      EXPECT_EQ(text.GetKind(), c.kind);
      int32_t expected = (c.kind == 1 || c.kind == 3 || c.kind == 6) ? kCompressOk
                                                                     : kCompressBadData;
      ASSERT_EQ(text.Decompress(static_cast<int32_t>(c.dictionary.size()),
                                c.dictionary.empty() ? nullptr : c.dictionary.data()),
                expected);
      if (expected == kCompressOk) {
        EXPECT_EQ(Content(text), plain);
        EXPECT_EQ(text.GetCapacity(), static_cast<int32_t>(plain.size()) + 256);
      }
    }
  }
}

// A thread keeps its deflate state between strings: whatever came before, a string
// compresses to the same bytes.
TEST(CompressedStr, AStringCompressesAlikeWhateverWasCompressedBefore) {
  const std::string mail = MailText();
  const std::string first = Compressed(mail, kCompressPlain);
  // The calls in between differ from the reference in size, in level and in dictionary, the
  // settings a reused deflate state could carry over. Their results are not needed.
  Compressed(NoisyBytes(300000), kCompressPlain);
  Compressed(mail, kCompressPlain, 9);
  Compressed("x", kCompressBuiltInDictionary);
  EXPECT_EQ(Compressed(mail, kCompressPlain), first);
}

TEST(CompressedStr, CompressRefusals) {
  CCompressedStr none;
  EXPECT_EQ(none.Compress(kCompressPlain), kCompressNoMemory);
  EXPECT_EQ(none.GetData(), nullptr);
  CCompressedStr empty;
  empty.SetCapacity(16, true);
  // Makes sure that this case differs from the one above: here a buffer exists and only the length
  // is 0, yet the code is the same -2.
  ASSERT_NE(empty.GetData(), nullptr);
  EXPECT_EQ(empty.Compress(kCompressBuiltInDictionary), kCompressNoMemory);
  EXPECT_EQ(empty.GetLength(), 0);

  struct Case {
    int32_t kind;
    int32_t level;
    int32_t expected;
  };
  // Kinds that one byte cannot hold, and a level zlib refuses.
  const Case cases[] = {{0, -1, kCompressFailed}, {-3, -1, kCompressFailed},
                        {256, -1, kCompressFailed}, {6, 42, kCompressFailed}};
  // The bad level is tried with kind 6 because kinds 2 and 3 ignore the caller's level. zlib
  // accepts -1 to 9.
  for (const Case& c : cases) {
    CCompressedStr text;
    SetContent(text, "some text");
    EXPECT_EQ(text.Compress(c.kind, c.level), c.expected) << c.kind;
    EXPECT_EQ(Content(text), "some text");
  }
}

TEST(CompressedStr, KindTwoIsWrittenButNotRead) {
  std::string form = Compressed("abc", kCompressUnreadable);
  EXPECT_EQ(form.substr(0, 9), std::string("59662D2T\x02", 9));
  ExpectDecompressFails(form, kCompressBadData);
}

TEST(CompressedStr, CallerDictionary) {
  const std::string dictionary = "reminder invoice payment overdue";
  std::string form = Compressed("payment reminder: invoice overdue", 6, -1, dictionary);
  // Without a dictionary the stream's request goes unanswered (-5); with a wrong one the checksum
  // in the stream does not match, which counts as corrupt data (-4).
  ExpectDecompressFails(form, kCompressNeedsDictionary);
  ExpectDecompressFails(form, kCompressBadData, "some other dictionary");

  CCompressedStr text;
  SetContent(text, form);
  ASSERT_EQ(text.Decompress(static_cast<int32_t>(dictionary.size()), dictionary.data()),
            kCompressOk);
  EXPECT_EQ(Content(text), "payment reminder: invoice overdue");

  // A dictionary stream presented as kind 1 asks for a dictionary that kind 1 never has.
  std::string asKindOne = "191605D2" + form.substr(9);
  // The slice from offset 9 starts with the length field, so the new header is well formed. The
  // right dictionary is passed on purpose: kind 1 must ignore it and still report -5.
  ExpectDecompressFails(asKindOne, kCompressNeedsDictionary, dictionary);
}

TEST(CompressedStr, KindAndMarkerRecognition) {
  struct Case {
    std::string content;
    int32_t kind;
    bool compressed;
  };
  // The second marker alone counts as compressed although its kind is 0, so the two queries can
  // disagree. The byte FF must come out as 255, not as -1 from a signed char.
  const Case cases[] = {
      {"", 0, false},
      {"191605D", 0, false},
      {"191605D2", 1, true},
      {"191605D2 rest", 1, true},
      {"59662D2T", 0, true},
      {std::string("59662D2T\x06", 9), 6, true},
      {std::string("59662D2T\xff", 9), 255, true},
      {"59662D2", 0, false},
      {"x191605D2", 0, false},
      {"Received: from", 0, false},
  };
  for (const Case& c : cases) {
    CCompressedStr text;
    SetContent(text, c.content);
    EXPECT_EQ(text.GetKind(), c.kind) << c.content;
    EXPECT_EQ(text.IsCompressed(), c.compressed) << c.content;
  }
  CCompressedStr none;
  EXPECT_EQ(none.GetKind(), 0);
  EXPECT_FALSE(none.IsCompressed());
  EXPECT_EQ(none.Decompress(), kCompressBadData);
}

TEST(CompressedStr, UnreadableFormsAreRefusedUnchanged) {
  std::string good = Compressed("abc", kCompressBuiltInDictionary);
  const std::string cases[] = {
      "just a plain text, long enough to hold a header",
      "191605D2",                                  // marker only
      std::string("191605D2         3", 18),       // header cut before its zero byte
      std::string("59662D2T\x01", 9) + good.substr(9),  // kind 1 under the other marker
      std::string("59662D2T\x04", 9) + good.substr(9),  // a kind nobody reads
      WithLengthField(good, "         0"),         // length 0
  };
  // The plain text is longer than a header, so it has to be refused for its missing marker. Kind 1
  // under the second marker must fail although its kind number is readable, because kind 1 belongs
  // to the 19-byte header.
  for (const std::string& form : cases) ExpectDecompressFails(form, kCompressBadData);
}

TEST(CompressedStr, HostileLengthFieldsFailBeforeAnyAllocation) {
  std::string kindOne = Compressed("abc", kCompressPlain);
  std::string kindThree = Compressed(MailText(), kCompressBuiltInDictionary);
  // "3" followed by blanks and "+3" would both parse leniently to the true length of "abc", so
  // only the strict format refuses them. 8000000 would need a stream of at least 7752 bytes at
  // 1032 to 1, far more than either form has.
  const std::string fields[] = {
      "        -5",  // negative: atol would hand a negative size to the allocation
      "-000000003",
      "9999999999",  // far beyond 32 bits
      "2147483647",  // fits, but beyond the cap
      " 268435457",  // one past the default cap of 256 MB
      "   8000000",  // below the cap, but more than a few bytes of stream can inflate to
      "       abc",
      "3         ",  // digits must end the field
      "   12 34  ",
      "        +3",
      "      0x10",
      "          ",  // blanks only
      std::string("        \0" "3", 10),
  };
  for (const std::string& form : {kindOne, kindThree}) {
    for (const std::string& field : fields) {
      SCOPED_TRACE(field);
      std::string forged = WithLengthField(form, field);
      CCompressedStr text;
      // The content is stored before the refusal of allocations begins, so that only Decompress
      // runs under it.
      SetContent(text, forged);
      // With every allocation refused, -2 or a refusal would show that one was attempted.
      ScopedReallocFailure noAllocation;
      EXPECT_EQ(text.Decompress(), kCompressBadData);
      // The code alone would not show when the check happened; a count of 0 shows that the length
      // was rejected before memory was requested.
      EXPECT_EQ(noAllocation.Refused(), 0);
      EXPECT_EQ(Content(text), forged);
    }
  }
  // A missing zero byte behind the field.
  std::string noTerminator = kindOne;
  // Offset 18 is the last header byte of a kind-1 form: 8 for the marker plus 10 for the length.
  noTerminator[18] = 'x';
  ExpectDecompressFails(noTerminator, kCompressBadData);
}

TEST(CompressedStr, CallerMaximumCapsTheStoredLength) {
  std::string plain = NoisyBytes(1000);
  std::string form = Compressed(plain, kCompressPlain);
  // With the 1000 bytes accepted below, this pins the cap as inclusive: 999 refuses a stored
  // length of 1000, and 1000 takes it.
  ExpectDecompressFails(form, kCompressBadData, "", 999);
  CCompressedStr text;
  SetContent(text, form);
  ASSERT_EQ(text.Decompress(0, nullptr, 1000), kCompressOk);
  EXPECT_EQ(Content(text), plain);
}

TEST(CompressedStr, StoredLengthMustMatchTheStream) {
  std::string plain = MailText();
  std::string form = Compressed(plain, kCompressBuiltInDictionary);
  int size = static_cast<int>(plain.size());
  // Too small: inflate runs out of room. Too large: the stream ends short of it.
  ExpectDecompressFails(WithLengthField(form, LengthField(size - 1)), kCompressNoRoom);
  ExpectDecompressFails(WithLengthField(form, LengthField(1)), kCompressNoRoom);
  // One byte too many is still a plausible length, so it passes the header checks and shows only
  // when the stream ends early. That gives -4, not the -3 of a stream that has more to deliver.
  ExpectDecompressFails(WithLengthField(form, LengthField(size + 1)), kCompressBadData);
  ExpectDecompressFails(WithLengthField(form, LengthField(size * 2)), kCompressBadData);
}

TEST(CompressedStr, ZipBombFailsWithinItsAnnouncedLength) {
  // 16 MB of zeros deflate to some 16 KB; announced as 4 KB the stream must stop there.
  CCompressedStr text;
  SetContent(text, std::string(16 << 20, '\0'));
  ASSERT_EQ(text.Compress(kCompressPlain), kCompressOk);
  std::string form = Content(text);
  // Keeps the test meaningful: the form must be over 400 times smaller than its content to count
  // as a bomb.
  ASSERT_LT(form.size(), 40000u);
  ExpectDecompressFails(WithLengthField(form, "      4096"), kCompressNoRoom);
  // Announcing the true size is still refused when it passes the caller's maximum.
  ExpectDecompressFails(form, kCompressBadData, "", 1 << 20);
}

TEST(CompressedStr, TruncatedAndCorruptedStreamsFailUnchanged) {
  std::string plain = MailText();
  std::string form = Compressed(plain, kCompressBuiltInDictionary);
  // The first cut leaves a complete header with no stream, the last one drops a single byte.
  for (size_t cut = kCompressedHeaderKinded; cut < form.size(); ++cut) {
    SCOPED_TRACE(cut);
    CCompressedStr text;
    SetContent(text, form.substr(0, cut));
    int32_t result = text.Decompress();
    // No particular code is expected, as it depends on the cut: without any stream the stored
    // length is already implausible, while later cuts make zlib run out of input.
    EXPECT_LT(result, 0);
    EXPECT_EQ(Content(text), form.substr(0, cut));
  }
  for (size_t at = kCompressedHeaderKinded; at < form.size(); ++at) {
    // The lowest and the highest bit of each stream byte are flipped, one at a time.
    for (int bit : {0x01, 0x80}) {
      SCOPED_TRACE(std::to_string(at) + "/" + std::to_string(bit));
      std::string damaged = form;
      damaged[at] = static_cast<char>(damaged[at] ^ bit);
      CCompressedStr text;
      SetContent(text, damaged);
      // A flipped padding bit may leave the stream intact; anything else must fail.
      if (text.Decompress() == kCompressOk) {
        // Success is acceptable only with the exact original text; wrong output reported as
        // success is what this loop looks for.
        EXPECT_EQ(Content(text), plain);
      } else {
        EXPECT_EQ(Content(text), damaged);
      }
    }
  }
}

TEST(CompressedStr, FailedAllocationsLeaveTheContent) {
  CCompressedStr text;
  SetContent(text, MailText());
  {
    // The inner block ends the refusal before the retry below, which shows that the object is
    // still usable after the failure.
    ScopedReallocFailure failure;
    EXPECT_EQ(text.Compress(kCompressBuiltInDictionary), kCompressNoMemory);
  }
  EXPECT_EQ(Content(text), MailText());
  ASSERT_EQ(text.Compress(kCompressBuiltInDictionary), kCompressOk);
  std::string form = Content(text);
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(text.Decompress(), kCompressNoMemory);
  }
  EXPECT_EQ(Content(text), form);
}

// Vectors framed and deflated by Python's zlib (testdata/gen_compression_vectors.py).
struct ForeignVector {
  const char* name;
  // The kind expected from GetKind(), checked against the framed bytes before they are
  // decompressed.
  int32_t kind;
  // Empty when the vector needs no dictionary.
  const char* dictionaryHex;
  const char* inputHex;
  // The complete form, header and stream, not the bare stream.
  const char* framedHex;
};

// The included rows fill the fields by position. The last three are all plain strings, so a
// swapped order would compile and show up only as failing tests.
const ForeignVector kForeignVectors[] = {
#include "shared/base/compression/testdata/compression_vectors.inc"
};

TEST(CompressedStrForeign, ReadsWhatPythonZlibWrote) {
  for (const ForeignVector& vector : kForeignVectors) {
    SCOPED_TRACE(vector.name);
    std::string dictionary = FromHex(vector.dictionaryHex);
    CCompressedStr text;
    SetContent(text, FromHex(vector.framedHex));
    EXPECT_EQ(text.GetKind(), vector.kind);
    ASSERT_EQ(text.Decompress(static_cast<int32_t>(dictionary.size()),
                              dictionary.empty() ? nullptr : dictionary.data()),
              kCompressOk);
    EXPECT_EQ(Content(text), FromHex(vector.inputHex));
  }
}

TEST(CompressedStrForeign, PythonZlibReadsWhatWeWrote) {
  // A missing interpreter fails the test instead of skipping it.
  ASSERT_FALSE(RunCommand("command -v python3").empty())
      << "python3 is missing: scripts/install-deps.sh installs it";
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string callerDictionary = "invoice payment reminder";
  struct Case {
    int32_t kind;
    std::string dictionary;
    std::string plain;
  };
  // The dictionary column is what Python needs. For kind 3 it repeats the built-in one, which
  // Compress picks by itself.
  const Case cases[] = {
      {1, "", MailText()},
      {3, std::string(kCompressionDictionary, kCompressionDictionaryLength), MailText()},
      {6, callerDictionary, "invoice payment reminder, second invoice payment reminder"},
      {3, std::string(kCompressionDictionary, kCompressionDictionaryLength), NoisyBytes(70000)},
  };
  // The length is the 10 characters before the zero byte: bytes 8 to 17 with a 19-byte header, 9
  // to 18 with a 20-byte one. "ok" is printed only after the stream has ended, its length has
  // matched and the output is written.
  const char* script =
      "import sys, zlib\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "zdict = open(sys.argv[2], 'rb').read()\n"
      "header = 19 if data[:8] == b'191605D2' else 20\n"
      "length = int(data[header - 11:header - 1])\n"
      "d = zlib.decompressobj(zdict=zdict) if zdict else zlib.decompressobj()\n"
      "out = d.decompress(data[header:]) + d.flush()\n"
      "assert d.eof and len(out) == length\n"
      "open(sys.argv[3], 'wb').write(out)\n"
      "print('ok')\n";
  ASSERT_TRUE(WriteTestFile(folder.Join("check.py"), script));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(WriteTestFile(folder.Join("framed"), Compressed(c.plain, c.kind, -1,
                                                                c.kind == 6 ? c.dictionary
                                                                            : "")));
    // Written for each case, even when empty: the script opens the file regardless and takes an
    // empty one as no dictionary.
    ASSERT_TRUE(WriteTestFile(folder.Join("dictionary"), c.dictionary));
    std::string output = RunCommand("python3 " + folder.Join("check.py") + " " +
                                    folder.Join("framed") + " " + folder.Join("dictionary") +
                                    " " + folder.Join("plain"));
    // Needed besides the comparison below: the first two cases share their plain text, so an
    // output file left by the first would hide a failure in the second.
    EXPECT_EQ(output, "ok\n");
    EXPECT_EQ(ReadTestFile(folder.Join("plain")), c.plain);
  }
}

}  // namespace
