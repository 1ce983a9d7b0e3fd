// Tests of base64: the character table, line layout, the tolerant decoder (junk, padding,
// incomplete groups, stop position) and the string members.
#include "shared/base/strings/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/str_bytes.h"

namespace {

// Checks encoder and decoder through two helpers that copy the malloc'ed result into a std::string
// and free it, so the tests can compare plain values. EncodeLines also insists on a buffer and on
// a zero byte behind the output. The tests go from single characters through known vectors, line
// layout and malformed text to the counted core and the CStr members, which are run as round
// trips.
std::string EncodeLines(const std::string& input, bool crlf) {
  char* output = nullptr;
  int32_t length =
      Base64EncodeLines(input.data(), static_cast<int32_t>(input.size()), &output, crlf);
  EXPECT_NE(output, nullptr);
  std::string result(output, length);
  EXPECT_EQ(output[length], 0);
  free(output);
  return result;
}

std::string DecodeText(const char* text, int32_t* stop = nullptr) {
  char* output = nullptr;
  int32_t length = Base64DecodeEx(text, &output, stop);
  // The marker keeps a null output apart from an empty buffer, which would otherwise both read as
  // "".
  std::string result = output ? std::string(output, length) : "<null>";
  free(output);
  return result;
}

TEST(Base64, CharValues) {
  EXPECT_EQ(Base64CharValue('A'), 0);
  EXPECT_EQ(Base64CharValue('Z'), 25);
  EXPECT_EQ(Base64CharValue('a'), 26);
  EXPECT_EQ(Base64CharValue('z'), 51);
  EXPECT_EQ(Base64CharValue('0'), 52);
  EXPECT_EQ(Base64CharValue('9'), 61);
  EXPECT_EQ(Base64CharValue('+'), 62);
  EXPECT_EQ(Base64CharValue('/'), 63);
  EXPECT_EQ(Base64CharValue('='), -1);
  // The byte 0xC3 is negative where char is signed, and must fall outside the alphabet there as
  // well.
  for (char c : {'\0', '\n', ' ', '-', '_', '\xC3'}) EXPECT_EQ(Base64CharValue(c), -2) << int(c);
}

TEST(Base64, Rfc4648Vectors) {
  const char* const vectors[][2] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  // Each pair is checked in both directions, covering groups of one, two and three bytes.
  for (const auto& v : vectors) {
    SCOPED_TRACE(v[0]);
    EXPECT_EQ(EncodeLines(v[0], false), v[1]);
    EXPECT_EQ(DecodeText(v[1]), v[0]);
  }
}

TEST(Base64, EncodesInLinesOf68Characters) {
  // One byte more than a line holds, so the second line carries a single byte and its padding.
  std::string input(52, 'A');
  std::string withBreaks = EncodeLines(input, true);
  ASSERT_EQ(withBreaks.size(), 68u + 2 + 4 + 2);
  std::string firstLine;
  // Three "A" bytes encode to "QUFB", and 51 bytes make 17 such groups.
  for (int i = 0; i < 17; ++i) firstLine += "QUFB";
  EXPECT_EQ(withBreaks.substr(0, 68), firstLine);
  EXPECT_EQ(withBreaks.substr(68, 2), "\r\n");
  EXPECT_EQ(withBreaks.substr(70), "QQ==\r\n");
  // Without CR LF the lines simply join, so the line length leaves no trace in the output.
  EXPECT_EQ(EncodeLines(input, false), withBreaks.substr(0, 68) + "QQ==");

  EXPECT_EQ(EncodeLines(std::string(51, 'A'), true).size(), 70u);  // exactly one line
  EXPECT_EQ(EncodeLines("", true), "");
  char* output = nullptr;
  EXPECT_EQ(Base64EncodeLines("x", -5, &output, true), 0);
  ASSERT_NE(output, nullptr);  // an empty buffer, not none
  EXPECT_EQ(output[0], 0);
  free(output);
}

TEST(Base64, DecodesTolerantly) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"QQ==", "A"},
      {"QUJD\r\nRA==", "ABCD"},
      {"QUJDRA", "ABC"},                   // an incomplete last group is ignored
      {"QU JD!*\tRE\nVG", "ABCDEF"},       // bytes outside the alphabet are skipped
      {"QQ==QUJD", "A"},                   // padding ends the data
      {"QUI=QUJD", "AB"},
      {"QQ=A", "A"},                       // "=" in the third place completes one byte
      {"====QUJD", ""},                    // padding in front completes nothing
      {"Q===", ""},
      {"AA==", std::string(1, '\0')},      // zero bytes are bytes
      {"", ""},
      {"!!!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeText(c.text), c.bytes);
  }
  // Starts as a non-null pointer that is never dereferenced, to show that the call itself stores
  // null.
  char* output = reinterpret_cast<char*>(1);
  EXPECT_EQ(Base64DecodeAlloc(nullptr, &output), 0);
  EXPECT_EQ(output, nullptr);
}

TEST(Base64, StopPositionIsBehindTheLastCompleteGroup) {
  int32_t stop = -1;
  EXPECT_EQ(DecodeText("QUJD\r\nRA==\r\n", &stop), "ABCD");
  // Four characters, two skipped line-break bytes and four more end at 10; the trailing CR LF
  // belongs to no group and is not counted.
  EXPECT_EQ(stop, 10);
  EXPECT_EQ(DecodeText("QUJDRA", &stop), "ABC");
  EXPECT_EQ(stop, 4);
  EXPECT_EQ(DecodeText("QU", &stop), "");
  EXPECT_EQ(stop, 0);
}

TEST(Base64, CountedDecoderStaysInsideItsCountAndMayWorkInPlace) {
  char text[] = "QUJDRA==QUJD";
  int32_t stop = 0;
  EXPECT_EQ(Base64DecodeBytes(6, text, text, &stop), 3);  // "RA" is cut off by the count
  EXPECT_EQ(std::string(text, 3), "ABC");
  EXPECT_EQ(stop, 4);
  // Nothing from offset 6 on may change: the decoder reads six bytes and writes three at the
  // front.
  EXPECT_EQ(std::string(text + 6), "==QUJD");
}

TEST(Base64Str, MembersReplaceTheContent) {
  CStr s("foobar");
  // Six bytes give eight characters, plus CR LF.
  EXPECT_EQ(s.Base64Encode(true), 10);
  EXPECT_EQ(StrBytes(s), "Zm9vYmFy\r\n");
  // The capacity is exactly the length, so the terminating zero checked next lies just beyond it.
  EXPECT_EQ(s.GetCapacity(), 10);
  EXPECT_EQ(s.GetData()[10], 0);
  int32_t stop = -1;
  EXPECT_EQ(s.Base64Decode(&stop), 6);
  EXPECT_EQ(StrBytes(s), "foobar");
  EXPECT_EQ(s.GetCapacity(), 6);
  // The CR LF added by the encoding follows the last group, so decoding stops at 8 and not at 10.
  EXPECT_EQ(stop, 8);

  s.ToBase64(false);
  EXPECT_EQ(StrBytes(s), "Zm9vYmFy");
  s.FromBase64();
  EXPECT_EQ(StrBytes(s), "foobar");
  s.AppendBytes(3, "baz");  // the string grows normally after an in-place coding
  EXPECT_EQ(StrBytes(s), "foobarbaz");

  // A string without a buffer must stay without one; coding it may not turn null into an empty
  // text.
  CStr none;
  EXPECT_EQ(none.FromBase64(), 0);
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_EQ(none.ToBase64(true), 0);
  EXPECT_EQ(none.GetData(), nullptr);
}

}  // namespace
