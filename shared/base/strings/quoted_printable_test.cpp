// Tests of the quoted-printable coder: the standard encoder cases (line widths, blanks at
// line ends, line-end conversion), the validity result of the decoder, the tolerant
// in-place decoder and the string member.
#include "shared/base/strings/quoted_printable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

std::string Encode(const std::string& input, int32_t* lastLine = nullptr) {
  CStr out;
  int32_t line = g_quotedPrintable.Encode(static_cast<int32_t>(input.size()), input.data(), out);
  if (lastLine) *lastLine = line;
  return StrBytes(out);
}

std::string Decode(const std::string& input, int* valid = nullptr) {
  CStr out;
  int result = g_quotedPrintable.Decode(static_cast<int32_t>(input.size()), input.data(), out);
  if (valid) *valid = result;
  return StrBytes(out);
}

std::string DecodeInPlace(std::string input, bool keepCase) {
  input.push_back(0);  // the string's terminator
  int32_t length = QuotedPrintableDecode(static_cast<int32_t>(input.size() - 1), input.data(),
                                         keepCase);
  EXPECT_EQ(input[length], 0);
  return input.substr(0, length);
}

// Each input line end as CR LF, for comparing decoded output with its input.
std::string NormalizeLineEnds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The standard cases the encoder is held to: blanks near column 76 and before line ends,
// the end of input, and mixed line ends.
TEST(QuotedPrintableEncode, StandardCases) {
  const std::string a74(74, 'a');
  const std::string a75(75, 'a');
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"truth=beauty is the first test: this sentence runs on and on until it is a hundred "
       "and one bytes long",
       "truth=3Dbeauty is the first test: this sentence runs on and on until it is =\r\n"
       "a hundred and one bytes long"},
      {a74 + " b", a74 + " =\r\nb"},   // a blank in column 75 still fits
      {a74 + "\tb", a74 + "\t=\r\nb"},
      {a75 + " b", a75 + "=\r\n b"},   // in column 76 it moves to the next line
      {a75 + "\tb", a75 + "=\r\n\tb"},
      {"a \r\nb", "a=20\r\nb"},
      {"a\t\r\nb", "a=09\r\nb"},
      {"a ", "a=20"},
      {"a\t", "a=09"},
      {"This is a test of having EOLs in the input\nAny EOL should be converted \r to \n a CRLF "
       "\r\n.",
       "This is a test of having EOLs in the input\r\nAny EOL should be converted=20\r\n to=20\r\n"
       " a CRLF=20\r\n."},
      {a75 + "=", a75 + "=\r\n=3D"},
      {"a\rb\nc", "a\r\nb\r\nc"},
      {"end\n", "end=0A"},  // a line end in the last byte is encoded
      {"end\r", "end=0D"},
      {"a \r", "a=20=0D"},
      {"\x01=\x7F\xFF", "=01=3D=7F=FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Encode(c.input), c.expected);
  }
  int32_t lastLine = 0;
  Encode(a75 + "=", &lastLine);
  EXPECT_EQ(lastLine, 3);
  Encode("one\r\ntwo", &lastLine);
  EXPECT_EQ(lastLine, 3);
}

TEST(QuotedPrintableEncode, AllBytesKeepLinesShortAndDecodeBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string encoded = Encode(all + all + all);
  size_t lineStart = 0;
  while (lineStart < encoded.size()) {
    size_t lineEnd = encoded.find("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = encoded.size();
    EXPECT_LE(lineEnd - lineStart, 76u);
    for (size_t i = lineStart; i < lineEnd; ++i) {
      unsigned char c = static_cast<unsigned char>(encoded[i]);
      EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\t') << i;
    }
    lineStart = lineEnd + 2;
  }
  int valid = 0;
  EXPECT_EQ(Decode(encoded, &valid), NormalizeLineEnds(all + all + all));
  EXPECT_EQ(valid, 1);
}

TEST(QuotedPrintableEncode, AppendsToTheStringEvenFromItsOwnBytes) {
  CStr out("x=");
  g_quotedPrintable.Encode(out.GetLength(), out.GetData(), out);
  EXPECT_EQ(StrBytes(out), "x=x=3D");
  for (int i = 0; i < 3; ++i) g_quotedPrintable.Encode(14, "This is a test", out);
  EXPECT_EQ(StrBytes(out), "x=x=3DThis is a testThis is a testThis is a test");
}

TEST(QuotedPrintableDecode, ValidityResult) {
  struct Case {
    const char* input;
    const char* output;
    int valid;
  } cases[] = {
      {"=4a=4A", "JJ", 1},
      {"soft=\r\nbreak", "softbreak", 1},
      {"=G1", "=G1", 0},
      {"ends in =", "ends in =", 0},
      {"near end =4", "near end =4", 0},
      {"bare =\nLF", "bare LF", 1},  // files with LF line ends have soft breaks too
      {"padded= \t\r\nbreak", "paddedbreak", 1},
      {"padded= \nLF", "paddedLF", 1},
      {"at the end=\n", "at the end", 1},
      {"=\r", "=\r", 0},
      {"=x=41", "=x=41", 0},            // copied with the two bytes behind it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    int valid = -1;
    EXPECT_EQ(Decode(c.input, &valid), c.output);
    EXPECT_EQ(valid, c.valid);
  }
}

TEST(QuotedPrintableDecodeInPlace, Cases) {
  struct Case {
    const char* input;
    bool keepCase;
    const char* output;
  } cases[] = {
      {"a=3Db", false, "a=b"},
      {"a=3db", false, "a=b"},
      {"a=3db", true, "a3db"},      // with keepCase lower-case letters are no digits
      {"a=\r\nb", false, "ab"},     // soft line breaks, also after padding and before LF
      {"a=\nb", false, "ab"},
      {"a= \t\r\nb", false, "ab"},
      {"a= \nb", false, "ab"},
      {"a=Z\r\nb", false, "a\nb"},  // "=", the byte and the CR go; the LF stays
      {"=G1", false, "G1"},
      {"==41", false, "A"},
      {"end=", false, "end"},       // a last "=" is dropped, never completed from beyond
      {"end=4", false, "end4"},
      {"=\r", false, "\r"},
      {"plain", false, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeInPlace(c.input, c.keepCase), c.output);
  }
  EXPECT_EQ(QuotedPrintableDecode(0, nullptr, false), 0);
}

TEST(QuotedPrintableDecodeInPlace, NeverReadsOrWritesPastTheCount) {
  // The count ends in the middle of a sequence; the bytes behind it must not be used.
  char buffer[] = "ab=4142";
  EXPECT_EQ(QuotedPrintableDecode(4, buffer, false), 3);
  EXPECT_EQ(std::string(buffer, 3), "ab4");
  EXPECT_EQ(buffer[3], 0);
  EXPECT_EQ(std::string(buffer + 4), "142");
  char unchanged[] = {'a', 'b', 'X'};
  EXPECT_EQ(QuotedPrintableDecode(2, unchanged, false), 2);
  EXPECT_EQ(unchanged[2], 'X');  // nothing shrank: no terminator written behind the count
}

TEST(QuotedPrintableStr, EncodeReplacesTheContent) {
  CStr s("caf\xE9 ");
  EXPECT_EQ(s.QuotedPrintableEncode(), 9);
  EXPECT_EQ(StrBytes(s), "caf=E9=20");

  CStr none;
  EXPECT_EQ(none.QuotedPrintableEncode(), 0);
  EXPECT_EQ(none.GetData(), nullptr);
}

TEST(QuotedPrintableStr, EncodeKeepsTheContentWhenMemoryRunsOut) {
  CStr s(std::string(3000, '\xE9').c_str());
  ScopedReallocFailure failure(1);  // the first block is granted, the growth is not
  EXPECT_EQ(s.QuotedPrintableEncode(), 0);
  EXPECT_EQ(StrBytes(s), std::string(3000, '\xE9'));
}

TEST(QuotedPrintableLineEnds, LengthsAndComparison) {
  const char text[] = "\r\n\r\nx";
  EXPECT_EQ(LineEndLength(text, text + 5), 2);
  EXPECT_EQ(LineEndLength(text, text + 1), 1);  // the LF lies beyond the end
  EXPECT_EQ(LineEndLength(text + 1, text + 5), 1);
  EXPECT_EQ(LineEndLength(text + 4, text + 5), 0);
  EXPECT_EQ(LineEndLength(text + 5, text + 5), 0);

  EXPECT_TRUE(TextsEqualIgnoringLineEnds("a\r\nb\rc\n", "a\nb\r\nc\r"));
  EXPECT_FALSE(TextsEqualIgnoringLineEnds("a\r\n\r\nb", "a\r\nb"));
  EXPECT_FALSE(TextsEqualIgnoringLineEnds("ab", "a"));
  EXPECT_TRUE(TextsEqualIgnoringLineEnds(nullptr, nullptr));
  EXPECT_FALSE(TextsEqualIgnoringLineEnds("a", nullptr));
}

}  // namespace
