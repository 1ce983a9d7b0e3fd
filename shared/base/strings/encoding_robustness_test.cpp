// Random inputs, rich in the bytes the codings treat specially, through every decoder and
// escape mode, each in a heap block of exactly its size: under AddressSanitizer this shows
// any read or write past a counted buffer; in any build, results must stay in bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "shared/base/strings/base64.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/html_entities.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/url_encode.h"

namespace {

std::string RandomInput(std::mt19937& random) {
  static const char kSpecial[] = "=?QqBb_&#;%+\r\n 09aAfFxlt\xC3\x80\xE2\xF0\xFF\xF8";
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> pick(0, sizeof kSpecial - 1);  // the zero byte too
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::string input;
  for (int n = length(random); n > 0; --n) {
    bool arbitrary = random() % 4 == 0;
    input.push_back(arbitrary ? static_cast<char>(anyByte(random)) : kSpecial[pick(random)]);
  }
  return input;
}

// A heap block holding exactly the input (at least one byte, so malloc(0) is never asked).
struct ExactBlock {
  explicit ExactBlock(const std::string& input)
      : count(static_cast<int32_t>(input.size())),
        bytes(static_cast<char*>(malloc(input.empty() ? 1 : input.size()))) {
    memcpy(bytes, input.data(), input.size());
  }
  ~ExactBlock() { free(bytes); }
  int32_t count;
  char* bytes;
};

TEST(EncodingRobustness, RandomInputsStayInBounds) {
  std::mt19937 random(1234);
  for (int round = 0; round < 20000; ++round) {
    std::string input = RandomInput(random);
    SCOPED_TRACE(round);
    {
      ExactBlock block(input);
      EXPECT_LE(QuotedPrintableDecode(block.count, block.bytes, round % 2 == 0), block.count);
    }
    {
      ExactBlock block(input);
      EXPECT_LE(UrlDecodeBytes(block.count, block.bytes, true), block.count);
    }
    {
      ExactBlock block(input);
      EXPECT_LE(Base64DecodeBytes(block.count, block.bytes, block.bytes, nullptr),
                block.count / 4 * 3);
    }
    {
      ExactBlock block(input);
      EXPECT_LE(HtmlDecodeLatinEntities(block.count, block.bytes, kHtmlLatin1Table), block.count);
    }
    ExactBlock block(input);
    CStr out;
    g_quotedPrintable.Decode(block.count, block.bytes, out);
    EXPECT_LE(out.GetLength(), block.count);
    g_quotedPrintable.Encode(block.count, block.bytes, out);
    for (int mode = 0; mode <= 7; ++mode) out.AppendEscaped(block.count, block.bytes, mode);

    CStr header(block.count, block.bytes);
    header.DecodeMimeWords(nullptr);
    EXPECT_LE(header.GetLength(), block.count);
    EXPECT_EQ(header.GetData()[header.GetLength()], 0);
  }
}

}  // namespace
